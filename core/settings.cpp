#include "core/settings.h"

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/profile.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace {

constexpr std::uint32_t DEFAULT_FLAGS = OPT_FOLLOW_LINKS | OPT_IMAGES | OPT_MODIFIED_ONLY;
constexpr long DEFAULT_PROXY_PORT = 80;
constexpr std::size_t POS_BYTES = 36;

enum class TextKind { Plain, Port, Password };

struct TextKey {
    const char* app;
    const char* key;
    TextKind kind;
    std::optional<std::string> Settings::*field; // none for the port
};

// The string keys, in the order they are read and written.
const TextKey TEXT_KEYS[] = {
    {"Proxy", "Host", TextKind::Plain, &Settings::proxyHost},
    {"Proxy", "Port", TextKind::Port, nullptr},
    {"Proxy", "User", TextKind::Plain, &Settings::proxyUser},
    {"Proxy", "Pass", TextKind::Password, &Settings::proxyPassword},
    {"Mail", "Address", TextKind::Plain, &Settings::mailAddress},
    {"Paths", "Data", TextKind::Plain, &Settings::dataPath},
    {"Paths", "Log", TextKind::Plain, &Settings::logPath},
    {"Options", "Ext", TextKind::Plain, &Settings::extensions},
};

struct WordKey {
    const char* key;
    std::uint32_t Settings::*field;
};

// The 4-byte values of "Options", in the order they are read and written.
const WordKey WORD_KEYS[] = {
    {"Flags", &Settings::flags},
    {"LogMask", &Settings::logMask},
    {"MaxDepth", &Settings::maxDepth},
    {"MaxSize", &Settings::maxSize},
};

// The numbers of "Web", as decimal strings so that the profile reads well by
// hand, in the order they are read and written; a value outside its limits
// keeps the default.
struct WebNumberKey {
    const char* key;
    std::uint32_t WebSettings::*field;
    std::uint32_t low;
    std::uint32_t high;
};

const WebNumberKey WEB_NUMBER_KEYS[] = {
    {"Verify", &WebSettings::verify, 0, 1},
    {"Timeout", &WebSettings::timeout, WEB_TIMEOUT_MIN, WEB_TIMEOUT_MAX},
    {"Requisites", &WebSettings::requisites, REQUISITES_NONE, REQUISITES_ANY_SERVER},
    {"Convert", &WebSettings::convert, CONVERT_NONE, CONVERT_LINUX_NAMES},
    {"Robots", &WebSettings::robots, 0, 1},
    {"Wait", &WebSettings::wait, 0, WEB_WAIT_MAX},
    {"Connections", &WebSettings::connections, 0, WEB_CONNECTIONS_MAX},
    {"Retries", &WebSettings::retries, 0, WEB_RETRIES_MAX},
};

// Paths: absent, or empty, is none.
struct WebPathKey {
    const char* key;
    std::optional<std::string> WebSettings::*field;
};

const WebPathKey WEB_PATH_KEYS[] = {
    {"CAFile", &WebSettings::caFile},
    {"WarcFile", &WebSettings::warcFile},
};

constexpr const char* WEB_APP = "Web";

// Before "Version" came, every save wrote "Connections" = "0" whether or not
// the user had chosen the classic mode, so a "0" of such a profile is read as
// the default of today; from version 2 on a "0" is the user's choice.
constexpr const char* WEB_VERSION_KEY = "Version";
constexpr std::uint32_t WEB_VERSION = 2;
constexpr std::uint32_t WEB_VERSION_CHOSEN_CONNECTIONS = 2;

std::uint32_t getWord(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void putWord(unsigned char* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Nine little-endian 32-bit fields in the record's order.
std::array<std::uint32_t, 9> posFields(const WindowPos& pos) {
    return {pos.state,
            static_cast<std::uint32_t>(pos.cy),
            static_cast<std::uint32_t>(pos.cx),
            static_cast<std::uint32_t>(pos.y),
            static_cast<std::uint32_t>(pos.x),
            pos.unused1,
            pos.unused2,
            pos.unused3,
            pos.unused4};
}

WindowPos posFromFields(const std::array<std::uint32_t, 9>& f) {
    return {f[0],
            static_cast<std::int32_t>(f[1]),
            static_cast<std::int32_t>(f[2]),
            static_cast<std::int32_t>(f[3]),
            static_cast<std::int32_t>(f[4]),
            f[5],
            f[6],
            f[7],
            f[8]};
}

// A string key as a field: none when absent or of size 0.
std::optional<std::string> readText(Profile* profile, const char* app, const char* key) {
    std::size_t size = 0;
    if (!profileSize(profile, app, key, &size) || size == 0)
        return std::nullopt;
    std::vector<char> buffer(size + 1);
    profileReadString(profile, app, key, nullptr, buffer.data(), buffer.size());
    return std::string(buffer.data());
}

// A raw value is taken only when its length is exactly `size`: a value cut
// short or grown by hand keeps the field's default instead of filling part of it.
bool readExact(Profile* profile, const char* app, const char* key, unsigned char* out,
               std::size_t size) {
    std::size_t stored = 0;
    if (!profileSize(profile, app, key, &stored) || stored != size)
        return false;
    std::size_t copied = size;
    return profileRead(profile, app, key, out, &copied) && copied == size;
}

// The clear password of a stored value, none when it cannot be decrypted here;
// `kept` remembers the stored form.
std::optional<std::string> loadPassword(const std::string& stored, StoredPassword& kept) {
    std::optional<std::string> clear = unprotectSecret(stored);
    kept.stored = stored;
    kept.clear = clear.value_or(std::string());
    return clear;
}

// The stored form of `clear`, or none when it cannot be protected (the
// password is then left out of the profile rather than written in clear).
std::optional<std::string> storedForm(const std::string& clear, const StoredPassword& kept) {
    if (isProtectedSecret(kept.stored) && clear == kept.clear)
        return kept.stored;
    std::optional<std::string> protectedForm = protectSecret(clear);
    if (!protectedForm) {
        std::fprintf(stderr, "quillomat: cannot use the key file %s: password not saved\n",
                     secretKeyPath().c_str());
    }
    return protectedForm;
}

// A missing application gives the defaults; so does every value that is not
// digits alone within its limits, where a lenient reading ("abc" as 0) could
// turn verification off.
void loadWeb(Profile* profile, WebSettings& web) {
    web = WebSettings{};
    for (const WebPathKey& path : WEB_PATH_KEYS) {
        std::optional<std::string> text = readText(profile, WEB_APP, path.key);
        if (text && !text->empty())
            web.*path.field = std::move(text);
    }
    for (const WebNumberKey& number : WEB_NUMBER_KEYS) {
        std::optional<std::string> text = readText(profile, WEB_APP, number.key);
        std::optional<std::uint32_t> value =
            text ? parseDecimal(*text, number.low, number.high) : std::nullopt;
        if (value)
            web.*number.field = *value;
    }
    std::optional<std::string> version = readText(profile, WEB_APP, WEB_VERSION_KEY);
    bool chosen =
        version && parseDecimal(*version, WEB_VERSION_CHOSEN_CONNECTIONS, UINT32_MAX).has_value();
    if (web.connections == 0 && !chosen)
        web.connections = WebSettings{}.connections;
}

void saveWeb(Profile* profile, const WebSettings& web) {
    std::string version = std::to_string(WEB_VERSION);
    profileWriteString(profile, WEB_APP, WEB_VERSION_KEY, version.c_str());
    for (const WebPathKey& path : WEB_PATH_KEYS) {
        const std::optional<std::string>& value = web.*path.field;
        profileWriteString(profile, WEB_APP, path.key, value ? value->c_str() : nullptr);
    }
    for (const WebNumberKey& number : WEB_NUMBER_KEYS) {
        std::string text = std::to_string(web.*number.field);
        profileWriteString(profile, WEB_APP, number.key, text.c_str());
    }
}

void loadServers(Profile* profile, Settings& settings) {
    std::size_t listSize = 0;
    if (!profileSize(profile, "Servers", nullptr, &listSize) || listSize == 0)
        return;
    std::vector<char> names(listSize);
    if (!profileRead(profile, "Servers", nullptr, names.data(), &listSize))
        return;
    std::string_view list(names.data(), listSize);
    ServerEntry* last = nullptr;
    while (!list.empty() && list.front() != '\0') {
        std::string_view name = list.substr(0, list.find('\0'));
        list.remove_prefix(name.size() < list.size() ? name.size() + 1 : name.size());
        std::string key(name);
        std::size_t size = 0;
        if (!profileSize(profile, "Servers", key.c_str(), &size) || size == 0)
            continue;
        std::vector<char> bytes(size);
        if (!profileRead(profile, "Servers", key.c_str(), bytes.data(), &size))
            continue;
        // A NUL that is missing ends the field at the end of the value.
        std::string_view value(bytes.data(), size);
        std::string_view user = value.substr(0, value.find('\0'));
        std::string_view rest = value.substr(user.size() < value.size() ? user.size() + 1 : size);
        std::string_view password = rest.substr(0, rest.find('\0'));

        auto* entry = new ServerEntry{};
        entry->baseUrl = key;
        entry->user = user;
        entry->password =
            loadPassword(std::string(password), entry->storedPassword).value_or(std::string());
        // Appended, so that a save writes the entries back in the order read.
        entry->prev = last;
        *(last != nullptr ? &last->next : &settings.servers) = entry;
        last = entry;
    }
}

void saveServers(Profile* profile, const Settings& settings) {
    profileWrite(profile, "Servers", nullptr, nullptr, 0);
    for (const ServerEntry* entry = settings.servers; entry != nullptr; entry = entry->next) {
        std::optional<std::string> password = storedForm(entry->password, entry->storedPassword);
        std::string value = entry->user;
        value += '\0';
        value += password.value_or(std::string());
        value += '\0';
        value += '\0';
        profileWrite(profile, "Servers", entry->baseUrl.c_str(), value.data(), value.size());
    }
}

} // namespace

int loadSettings(Settings& settings) {
    settings.flags = DEFAULT_FLAGS;
    settings.logMask = LOG_NORMAL | LOG_INFO | LOG_REPLIES;
    settings.maxDepth = 1;
    settings.web = WebSettings{};
    Profile* profile = profileOpen(PROFILE_FILE_NAME);
    if (profile == nullptr)
        return 1;

    for (const TextKey& text : TEXT_KEYS) {
        if (text.kind == TextKind::Port) {
            long port = profileReadInt(profile, text.app, text.key, DEFAULT_PROXY_PORT);
            settings.proxyPort = static_cast<std::uint16_t>(port & 0xFFFF);
            continue;
        }
        std::optional<std::string> value = readText(profile, text.app, text.key);
        // A password that cannot be decrypted here is kept only in its stored form.
        if (value && text.kind == TextKind::Password)
            value = loadPassword(*value, settings.storedProxyPassword);
        settings.*text.field = value;
    }

    for (const WordKey& word : WORD_KEYS) {
        unsigned char bytes[4];
        if (readExact(profile, "Options", word.key, bytes, sizeof bytes))
            settings.*word.field = getWord(bytes);
    }
    settings.logMask |= LOG_NORMAL;

    for (std::size_t i = 0; i < URL_HISTORY_SLOTS; ++i) {
        char buffer[URL_WIDTH] = {};
        std::string key = std::to_string(i + 1);
        profileReadString(profile, "URLs", key.c_str(), nullptr, buffer, sizeof buffer);
        settings.urlHistory[i] = buffer;
    }

    unsigned char pos[POS_BYTES];
    if (readExact(profile, "Options", "Pos", pos, sizeof pos)) {
        std::array<std::uint32_t, 9> fields{};
        for (std::size_t i = 0; i < fields.size(); ++i)
            fields[i] = getWord(pos + 4 * i);
        settings.windowPos = posFromFields(fields);
    }

    loadWeb(profile, settings.web);
    loadServers(profile, settings);
    profileClose(profile);
    return 0;
}

int saveSettings(const Settings& settings) {
    Profile* profile = profileOpen(PROFILE_FILE_NAME);
    if (profile == nullptr)
        return 1;

    for (const TextKey& text : TEXT_KEYS) {
        std::optional<std::string> value;
        if (text.kind == TextKind::Port)
            value = std::to_string(settings.proxyPort);
        else
            value = settings.*text.field;
        // A password that could not be decrypted is none in memory but still stored.
        bool keptUndecrypted = text.kind == TextKind::Password && !value &&
                               isProtectedSecret(settings.storedProxyPassword.stored) &&
                               settings.storedProxyPassword.clear.empty();
        if (keptUndecrypted)
            value = settings.storedProxyPassword.stored;
        else if (value && text.kind == TextKind::Password)
            value = storedForm(*value, settings.storedProxyPassword);
        profileWriteString(profile, text.app, text.key, value ? value->c_str() : nullptr);
    }

    for (const WordKey& word : WORD_KEYS) {
        unsigned char bytes[4];
        putWord(bytes, settings.*word.field);
        profileWrite(profile, "Options", word.key, bytes, sizeof bytes);
    }
    unsigned char pos[POS_BYTES];
    std::array<std::uint32_t, 9> fields = posFields(settings.windowPos);
    for (std::size_t i = 0; i < fields.size(); ++i)
        putWord(pos + 4 * i, fields[i]);
    profileWrite(profile, "Options", "Pos", pos, sizeof pos);

    for (std::size_t i = 0; i < URL_HISTORY_SLOTS; ++i) {
        if (settings.urlHistory[i].empty())
            continue;
        std::string key = std::to_string(i + 1);
        profileWriteString(profile, "URLs", key.c_str(), settings.urlHistory[i].c_str());
    }

    saveWeb(profile, settings.web);
    saveServers(profile, settings);
    return profileClose(profile) ? 0 : 1;
}

void freeServerList(Settings& settings) {
    ServerEntry* entry = settings.servers;
    while (entry != nullptr) {
        ServerEntry* next = entry->next;
        delete entry;
        entry = next;
    }
    settings.servers = nullptr;
}

// The record cannot be assigned (see Settings), so it is made anew in place.
void clearSettings(Settings& settings) {
    freeServerList(settings);
    std::destroy_at(&settings);
    std::construct_at(&settings);
}
