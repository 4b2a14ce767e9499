// Protection of stored passwords: secretbox with a key kept outside the
// profile, in the user's configuration directory. A protected value is
// PROTECTED_PREFIX followed by the base64 of nonce and ciphertext: a NUL-free text.
#pragma once

#include <optional>
#include <string>

inline constexpr const char* PROTECTED_PREFIX = "{sb1}";

// The protected form of a clear password, or none when no key can be had. The
// key file is created (mode 0600, in a folder of mode 0700) when first needed.
std::optional<std::string> protectSecret(const std::string& clear);
// The clear password of a stored value: a value without the protection marking
// is clear text already; none when a protected value cannot be decrypted. Never
// creates a key.
std::optional<std::string> unprotectSecret(const std::string& stored);
bool isProtectedSecret(const std::string& stored);
// $XDG_CONFIG_HOME/quillomat/secret.key, else ~/.config/quillomat/secret.key;
// empty when neither can be found.
std::string secretKeyPath();
