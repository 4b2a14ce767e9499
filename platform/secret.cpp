/*
 * Encrypts and decrypts short texts with libsodium's secretbox under one key file per user. Both
 * directions find the file through secretKeyPath, read the key into a local array and wipe that
 * array once the box has been made or opened. Encrypting creates a key when none can be read;
 * decrypting only reads, since a new key could not open an old box. haveSodium runs before the
 * library's random and cipher functions are used.
 */
#include "platform/secret.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using SecretKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

constexpr const char* KEY_FOLDER = "quillomat";
constexpr const char* KEY_FILE = "secret.key";

std::string configHome() {
    // The XDG rules ignore a relative XDG_CONFIG_HOME.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    // The password database stands in for a missing or relative HOME; if that gives no absolute
    // path either, the result is empty.
    if (home == nullptr || home[0] != '/') {
        passwd* entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/')
        return {};
    return std::string(home) + "/.config";
}

// Creates every missing folder of `path` with mode 0700.
bool makeFolders(const std::string& path) {
    // Starting at 1 skips the root slash. For /home/u/.config the prefixes are /home, /home/u and,
    // once find returns npos, the whole path.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

bool readKey(const std::string& path, SecretKey& key) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One byte more than a key, so that a longer (foreign) file is refused.
    unsigned char buffer[crypto_secretbox_KEYBYTES + 1];
    std::size_t got = 0;
    // A read may return less than asked, so the loop runs until the end, an error or a full
    // buffer. A 32-byte key leaves got at 32; a longer file fills all 33 bytes and fails the size
    // test.
    while (got < sizeof buffer) {
        ssize_t n = read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    bool ok = got == key.size();
    if (ok)
        std::memcpy(key.data(), buffer, key.size());
    sodium_memzero(buffer, sizeof buffer);
    return ok;
}

// The key is written whole to a temporary file and linked into place, so that a
// half-written key file never exists and two programs starting together agree
// on one key.
bool createKey(const std::string& path, SecretKey& key) {
    std::string folder = path.substr(0, path.rfind('/'));
    if (!makeFolders(folder))
        return false;
    // The temporary file shares the key's folder because a hard link cannot cross file systems.
    std::string tempName = path + ".XXXXXX";
    std::vector<char> templ(tempName.begin(), tempName.end());
    templ.push_back('\0');
    int fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    crypto_secretbox_keygen(key.data());
    bool ok = fchmod(fd, 0600) == 0 &&
              write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
              fsync(fd) == 0;
    // close stands first so that the descriptor is released even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    // Unlike rename, link fails with EEXIST when the name is taken, so a key already in place is
    // never replaced.
    bool linked = ok && link(templ.data(), path.c_str()) == 0;
    bool lostRace = ok && !linked && errno == EEXIST;
    unlink(templ.data());
    if (linked)
        return true;
    // The losing program drops its own key and takes the one now on disk, which readKey still
    // refuses if its size is wrong.
    sodium_memzero(key.data(), key.size());
    return lostRace && readKey(path, key);
}

bool haveSodium() {
    return sodium_init() >= 0;
}

} // namespace

std::string secretKeyPath() {
    std::string home = configHome();
    if (home.empty())
        return {};
    return home + "/" + KEY_FOLDER + "/" + KEY_FILE;
}

bool isProtectedSecret(const std::string& stored) {
    return stored.rfind(PROTECTED_PREFIX, 0) == 0;
}

std::optional<std::string> protectSecret(const std::string& clear) {
    std::string path = secretKeyPath();
    SecretKey key{};
    if (path.empty() || !haveSodium())
        return std::nullopt;
    if (!readKey(path, key) && !createKey(path, key))
        return std::nullopt;
    // The box holds the nonce (24 bytes), then the tag (16) and the ciphertext, as long as the
    // clear text: 10 characters make 50 bytes.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                   clear.size());
    unsigned char* nonce = box.data();
    // Each call needs a fresh nonce, since repeating one under the same key would break the
    // encryption; equal passwords therefore give different texts.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce,
                          key.data());
    sodium_memzero(key.data(), key.size());
    std::vector<char> text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return std::string(PROTECTED_PREFIX) + text.data();
}

std::optional<std::string> unprotectSecret(const std::string& stored) {
    if (!isProtectedSecret(stored))
        return stored;
    std::string path = secretKeyPath();
    SecretKey key{};
    if (path.empty() || !haveSodium() || !readKey(path, key))
        return std::nullopt;
    std::string encoded = stored.substr(std::strlen(PROTECTED_PREFIX));
    // Never empty, so that the decoder is always given a real buffer.
    std::vector<unsigned char> box(encoded.size() + 1);
    std::size_t boxSize = 0;
    // Without an end pointer the decoder fails on trailing characters that are not base64, so the
    // whole text must be valid.
    int decoded = sodium_base642bin(box.data(), box.size(), encoded.data(), encoded.size(), nullptr,
                                    &boxSize, nullptr, sodium_base64_VARIANT_ORIGINAL);
    constexpr std::size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // The length test keeps the subtraction below from wrapping; a box of exactly 40 bytes holds
    // an empty password.
    if (decoded != 0 || boxSize < overhead) {
        sodium_memzero(key.data(), key.size());
        return std::nullopt;
    }
    std::string clear(boxSize - overhead, '\0');
    const unsigned char* nonce = box.data();
    // The tag is checked here, so a different key or an altered box yields none instead of
    // garbage.
    int opened = crypto_secretbox_open_easy(
        reinterpret_cast<unsigned char*>(clear.data()), nonce + crypto_secretbox_NONCEBYTES,
        boxSize - crypto_secretbox_NONCEBYTES, nonce, key.data());
    sodium_memzero(key.data(), key.size());
    if (opened != 0)
        return std::nullopt;
    return clear;
}
