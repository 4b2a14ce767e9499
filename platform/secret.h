// Protection of stored passwords: secretbox with a key kept outside the
// profile, in the user's configuration directory.
#pragma once

#include <optional>
#include <string>

// The NUL-free protected form of a clear password, or none when no key can be had.
std::optional<std::string> protectSecret(const std::string& clear);
// The clear password of a stored value: a value without the protection marking
// is clear text already; none when a protected value cannot be decrypted.
std::optional<std::string> unprotectSecret(const std::string& stored);
bool isProtectedSecret(const std::string& stored);
