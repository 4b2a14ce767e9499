// The program's single configuration record, its defaults and its profile QUILL.INI.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

constexpr std::uint32_t OPT_USE_PROXY = 0x01;
constexpr std::uint32_t OPT_FOLLOW_LINKS = 0x02;
constexpr std::uint32_t OPT_IMAGES = 0x04;
constexpr std::uint32_t OPT_IMAGES_ANY_SERVER = 0x08;
constexpr std::uint32_t OPT_MODIFIED_ONLY = 0x10;
constexpr std::uint32_t OPT_MAX_DEPTH = 0x20;
constexpr std::uint32_t OPT_MAX_SIZE = 0x40;
constexpr std::uint32_t OPT_APPLETS = 0x80;
constexpr std::uint32_t OPT_APPLETS_ANY_SERVER = 0x100;
constexpr std::uint32_t OPT_SCOPE_MASK = 0xE0000000;

constexpr std::uint32_t SCOPE_SAME_SERVER = 0;
constexpr std::uint32_t SCOPE_NO_CLIMB = 0x20000000;
constexpr std::uint32_t SCOPE_ALL = 0x60000000;

constexpr std::uint32_t LOG_NORMAL = 1;
constexpr std::uint32_t LOG_INFO = 2;
constexpr std::uint32_t LOG_REPLIES = 4;
constexpr std::uint32_t LOG_DEBUG = 8;

// URLs are handled in 500-byte buffers: at most 499 characters.
constexpr std::size_t URL_WIDTH = 500;
constexpr std::size_t URL_HISTORY_SLOTS = 15;

// How the main window's frame was last shown: minimized or maximized, or
// neither when both are clear.
constexpr std::uint32_t FRAME_MINIMIZED = 0x0400;
constexpr std::uint32_t FRAME_MAXIMIZED = 0x0800;

// The frame window's position record, stored whole as nine 32-bit fields:
// its state, its size and place, and four words the program does not use,
// written back as they were read.
struct WindowPos {
    std::uint32_t state;
    std::int32_t cy;
    std::int32_t cx;
    std::int32_t y;
    std::int32_t x;
    std::uint32_t unused1;
    std::uint32_t unused2;
    std::uint32_t unused3;
    std::uint32_t unused4;
};

// The form in which a password was found in the profile. While the password in
// memory is still the one `stored` gave, saving writes `stored` back unchanged:
// that keeps a value this machine cannot decrypt (another key file), and keeps
// the file from changing at every save. `clear` is empty when it could not be
// decrypted; `stored` is empty for a password that did not come from the profile.
struct StoredPassword {
    std::string stored;
    std::string clear;
};

// Credentials for every URL under one base URL; a doubly linked list headed by
// Settings::servers. The list owns its entries (freeServerList).
struct ServerEntry {
    ServerEntry* next;
    ServerEntry* prev;
    std::string baseUrl;
    std::string user;
    std::string password; // always clear text; empty when the stored one cannot be decrypted
    StoredPassword storedPassword;
};

// What a page needs besides itself (images, style sheets, scripts) is its
// requisites; they are fetched from nowhere, from the page's server or from any.
constexpr std::uint32_t REQUISITES_NONE = 0;
constexpr std::uint32_t REQUISITES_PAGE_SERVER = 1;
constexpr std::uint32_t REQUISITES_ANY_SERVER = 2;
// Link conversion stores the tree under the names a browser finds: portable
// ones, which every file system takes (a tree copied to a USB stick or a
// Windows share keeps every file), or Linux ones, which keep more of the
// URL as it reads.
constexpr std::uint32_t CONVERT_NONE = 0;
constexpr std::uint32_t CONVERT_PORTABLE_NAMES = 1;
constexpr std::uint32_t CONVERT_LINUX_NAMES = 2;
// Pages of today write URLs far past URL_WIDTH's 499 characters (query strings,
// srcset candidates); with requisites on they are taken up to this width.
constexpr std::size_t LONG_URL_WIDTH = 8192;

// The limits of the numbers of WebSettings; a value outside them in the
// profile keeps the default.
constexpr std::uint32_t WEB_TIMEOUT_MIN = 1;
constexpr std::uint32_t WEB_TIMEOUT_MAX = 3600;
constexpr std::uint32_t WEB_WAIT_MAX = 600000;
constexpr std::uint32_t WEB_CONNECTIONS_MAX = 16;
constexpr std::uint32_t WEB_RETRIES_MAX = 10;

// The settings kept under the profile application "Web". They are a record of
// their own rather than bits of `flags`, so that a profile keeps its meaning
// for a program that knows only `flags`; a record created empty holds the defaults.
struct WebSettings {
    std::optional<std::string>
        caFile;                  // certificates trusted besides the system's; none: only those
    std::uint32_t verify = 1;    // 0: certificates are not verified
    std::uint32_t timeout = 100; // seconds, WEB_TIMEOUT_MIN to WEB_TIMEOUT_MAX
    std::uint32_t requisites = REQUISITES_NONE;
    // Links of the stored tree converted for offline use, and with which names.
    std::uint32_t convert = CONVERT_NONE;
    std::uint32_t robots = 0; // 1: robots.txt is obeyed
    std::uint32_t wait = 0;   // milliseconds between two requests to one server
    // Items of one server fetched at once over persistent HTTP/1.1
    // connections, 1 to WEB_CONNECTIONS_MAX; 0 is the classic mode, a new
    // HTTP/1.0 connection per item.
    std::uint32_t connections = 4;
    std::uint32_t retries = 2; // attempts after the first, 0 to WEB_RETRIES_MAX
    // Every exchange of the job is also recorded in WARC files named after
    // it (`<path>-00001.warc.gz`, ...); none: no WARC is written.
    std::optional<std::string> warcFile;
};

// The width of a URL buffer under these settings: URL_WIDTH, or
// LONG_URL_WIDTH with page requisites or link conversion on.
inline std::size_t urlWidth(const WebSettings& web) {
    return web.requisites != REQUISITES_NONE || web.convert != 0 ? LONG_URL_WIDTH : URL_WIDTH;
}

// Not copyable: a copy would share the server list that the record owns.
struct Settings {
    Settings() = default;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    ~Settings() = default;

    std::optional<std::string> proxyHost;
    std::uint16_t proxyPort;
    std::optional<std::string> proxyUser;
    std::optional<std::string> proxyPassword; // always clear text in memory
    std::optional<std::string> mailAddress;
    std::optional<std::string> dataPath;
    std::optional<std::string> logPath;
    std::optional<std::string> extensions;
    std::uint32_t flags;
    std::array<std::string, URL_HISTORY_SLOTS> urlHistory; // slot 0 most recent; each <= 499 chars
    WindowPos windowPos;
    std::uint32_t logMask;
    std::uint32_t maxDepth;
    std::uint32_t maxSize;
    ServerEntry* servers;
    StoredPassword storedProxyPassword;
    WebSettings web;
    // For this run only (-Z), never in the profile: jobs ignore what the
    // journal holds of their last run.
    bool startAfresh = false;
    // For this run only (--export-list): the file ("-": standard output)
    // that the lists of the start URLs' last jobs go to, in place of a crawl.
    std::optional<std::string> exportList;
};

// The profile, opened by this bare name in the current directory.
inline constexpr const char* PROFILE_FILE_NAME = "QUILL.INI";

// Loads into a zero-filled (or cleared) record: 0 when the profile was read, 1
// when it cannot be opened; the defaults are set in both cases.
int loadSettings(Settings& settings);
// 0 when the profile was written; 1 when it cannot be opened (nothing is written
// then) or the new file cannot be written (the old one stays as it was).
int saveSettings(const Settings& settings);

// Releases every entry of the server list and sets `servers` to none.
void freeServerList(Settings& settings);
// Releases the server list and resets every field to its start-up value.
void clearSettings(Settings& settings);
