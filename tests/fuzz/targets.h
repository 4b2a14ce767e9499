// Bodies of the fuzz targets, shared by the libFuzzer entry points and by the
// regression test that replays every stored input in the normal test binary.
//
// Each target checks what must hold for any input, not only that it survives:
// fixed widths respected, local paths inside the data directory, no byte
// written past a buffer. A violated property calls fuzzFailed(), which traps
// unless a handler has been set (the regression test sets one that records it).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/cmdline.h"
#include "core/settings.h"
#include "core/url.h"
#include "crawl/job.h"
#include "engine/linereader.h"
#include "engine/localname.h"
#include "engine/log.h"
#include "engine/reply.h"
#include "links/foundlinks.h"
#include "links/linkscan.h"
#include "links/linkselect.h"
#include "links/reftarget.h"
#include "links/tagscan.h"
#include "platform/readfile.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "tests/support/memory_source.h"

using FuzzFailureHandler = void (*)(const char* what, int line);
inline FuzzFailureHandler fuzzFailureHandler = nullptr;

inline void fuzzFailed(const char* what, int line) {
    if (fuzzFailureHandler != nullptr) {
        fuzzFailureHandler(what, line);
        return;
    }
    std::fprintf(stderr, "property violated at targets.h:%d: %s\n", line, what);
    __builtin_trap();
}

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            fuzzFailed(#condition, __LINE__);                                                      \
    } while (0)

namespace fuzzdetail {

// Bytes that guard the end of a fixed buffer: any of them changed means
// something wrote past the buffer's width.
constexpr std::size_t CANARY_SIZE = 32;
constexpr unsigned char CANARY_BYTE = 0xA5;

struct GuardedBuffer {
    explicit GuardedBuffer(std::size_t width) : width(width), bytes(width + CANARY_SIZE) {
        std::memset(bytes.data(), 'Z', width);
        std::memset(bytes.data() + width, CANARY_BYTE, CANARY_SIZE);
    }
    char* data() { return reinterpret_cast<char*>(bytes.data()); }
    bool intact() const {
        for (std::size_t i = width; i < bytes.size(); ++i) {
            if (bytes[i] != CANARY_BYTE)
                return false;
        }
        return true;
    }
    bool terminated() const { return std::memchr(bytes.data(), '\0', width) != nullptr; }
    std::size_t width;
    std::vector<unsigned char> bytes;
};

// A private directory for the files a target needs, removed at exit. Kept on
// the heap: the exit handler runs after the destructors of local statics.
inline const std::string& scratchDir() {
    static const std::string* dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quill-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchDir(), ignored);
        });
        return new std::string(pattern);
    }();
    return *dir;
}

inline bool writeWholeFile(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    while (size > 0 && ok) {
        ssize_t written = write(fd, data, size);
        ok = written > 0;
        if (ok) {
            data += written;
            size -= static_cast<size_t>(written);
        }
    }
    return close(fd) == 0 && ok;
}

inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The input as a C text: everything before the first NUL.
inline std::string asText(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    return std::string(text, strnlen(text, size));
}

// A mapped path that stays below `root` (empty: the current directory): no
// absolute path, no segment that the file system reads as "here" or "up", and
// none of the characters that stored names never carry.
inline bool pathStaysInside(const std::string& path, const std::string& root) {
    std::string_view rest = path;
    if (!root.empty()) {
        if (!startsWith(rest, root + "/"))
            return false;
        rest.remove_prefix(root.size() + 1);
    }
    if (rest.empty() || rest.front() == '/' || rest.back() == '/' ||
        rest.find('\0') != std::string_view::npos)
        return false;
    for (;;) {
        std::size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        if (segment == "." || segment == "..")
            return false;
        if (segment.find_first_of("<>\"|+?*&") != std::string_view::npos)
            return false;
        if (slash == std::string_view::npos)
            return true;
        rest.remove_prefix(slash + 1);
    }
}

inline void checkParts(const std::string& url, const UrlParts& parts) {
    const char* begin = parts.buffer.data();
    const char* end = begin + parts.buffer.size();
    for (const char* part : {parts.scheme, parts.host, parts.uri, parts.fragment}) {
        FUZZ_CHECK(part == nullptr || (part >= begin && part <= end));
    }
    FUZZ_CHECK(parts.scheme != nullptr);
    FUZZ_CHECK(parts.buffer.size() == url.size());
    if (parts.host != nullptr) {
        // A colon only inside the brackets of an IPv6 literal.
        const char* close = parts.host[0] == '[' ? std::strchr(parts.host, ']') : nullptr;
        FUZZ_CHECK(std::strchr(close != nullptr ? close : parts.host, ':') == nullptr);
        FUZZ_CHECK(std::strchr(parts.host, '/') == nullptr);
    }
    if (parts.uri != nullptr)
        FUZZ_CHECK(std::strchr(parts.uri, '#') == nullptr);
}

} // namespace fuzzdetail

// parseUrl, the host texts, mapLocalPath, sameHost, withinDirectory,
// endsWithNoCase and resolveReference. The input is two URLs separated by the
// first line feed.
inline int fuzzUrl(const uint8_t* data, size_t size) {
    using namespace fuzzdetail;
    std::string text = asText(data, size);
    std::size_t newline = text.find('\n');
    std::string a = text.substr(0, newline);
    std::string b = newline == std::string::npos ? a : text.substr(newline + 1);

    UrlParts parts;
    parseUrl(a.c_str(), parts);
    checkParts(a, parts);

    const std::string host = hostHeaderValue(parts);
    FUZZ_CHECK(startsWith(host, parts.host != nullptr ? parts.host : ""));
    std::string lookup = "unchanged";
    if (hostLookupName(parts, lookup) == 0) {
        FUZZ_CHECK(!lookup.empty());
        if (parts.host[0] == '[')
            FUZZ_CHECK(lookup == std::string_view(parts.host + 1, lookup.size()) &&
                       lookup.find_first_of("[]%") == std::string::npos);
        else
            FUZZ_CHECK(lookup == parts.host);
    } else {
        FUZZ_CHECK(lookup == "unchanged");
    }

    // The data directory is taken as given, whatever it holds.
    const std::string root = "/srv/quill data";
    const std::optional<std::string> dataPaths[] = {root, std::string("my+data/++/a?b*c|d"),
                                                    std::string(), std::nullopt};
    for (const std::optional<std::string>& dataPath : dataPaths) {
        std::string path = "unchanged";
        if (mapLocalPath(dataPath, parts, path) == 0) {
            FUZZ_CHECK(path.size() < LOCAL_PATH_WIDTH);
            FUZZ_CHECK(pathStaysInside(path, dataPath.value_or(std::string())));
        } else {
            FUZZ_CHECK(path == "unchanged");
        }
    }
    // The long names of page requisites and both forms of link conversion:
    // inside the data directory, no name past what Linux takes (".html"
    // added), and under portable names none that vfat refuses or changes.
    for (std::uint32_t convert : {CONVERT_NONE, CONVERT_PORTABLE_NAMES, CONVERT_LINUX_NAMES}) {
        Settings settings;
        settings.dataPath = root;
        settings.web.requisites = REQUISITES_PAGE_SERVER;
        settings.web.convert = convert;
        std::string path;
        if (mapItemPath(settings, convert, parts, path) != 0)
            continue;
        for (const std::string& each : {path, htmlVariantPath(path)}) {
            if (each.empty())
                continue;
            for (std::size_t start = root.size() + 1; start != 0;) {
                const std::size_t slash = each.find('/', start);
                const std::string_view name = std::string_view(each).substr(
                    start, slash == std::string::npos ? slash : slash - start);
                start = slash + 1;
                FUZZ_CHECK(name.size() <= NAME_COMPONENT_MAX && name != "." && name != "..");
                if (convert == CONVERT_PORTABLE_NAMES && !name.empty()) {
                    for (char c : name)
                        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F &&
                                   std::strchr("\"*:<>?\\|", c) == nullptr);
                    FUZZ_CHECK(name.back() != '.' && name.back() != ' ');
                }
            }
        }
        if (convert == CONVERT_NONE)
            FUZZ_CHECK(pathStaysInside(path, root));
    }
    freeUrlParts(parts);
    FUZZ_CHECK(parts.buffer.empty() && parts.scheme == nullptr && parts.host == nullptr);

    // The normal form is one: normalising it again changes nothing, and a URL
    // the parser takes stays one it takes.
    const std::string normal = normalizeUrl(a);
    FUZZ_CHECK(normalizeUrl(normal) == normal);
    if (wellFormedUrl(a.c_str()))
        FUZZ_CHECK(wellFormedUrl(normal.c_str()));

    UrlParts first;
    parseUrl(a.c_str(), first);
    const bool hasHost = first.host != nullptr;
    freeUrlParts(first);
    FUZZ_CHECK(sameHost(a.c_str(), b.c_str()) == sameHost(b.c_str(), a.c_str()));
    FUZZ_CHECK(sameHost(a.c_str(), a.c_str()) == (hasHost ? 1 : 0));
    const bool hasSlash = a.find('/') != std::string::npos;
    FUZZ_CHECK(withinDirectory(a.c_str(), a.c_str()) == (hasSlash ? 1 : 0));
    const int within = withinDirectory(a.c_str(), b.c_str());
    FUZZ_CHECK(within == 0 || within == 1);
    // b within a means a prefix of b that ends with '/' is a's directory.
    if (within == 1) {
        std::string directory = a.substr(0, a.rfind('/') + 1);
        FUZZ_CHECK(startsWithNoCase(b, directory));
    }
    FUZZ_CHECK(endsWithNoCase(a.c_str(), a.c_str()) == 1);
    FUZZ_CHECK(endsWithNoCase(a.c_str(), (a + "x").c_str()) == 0);

    // b seen from a: absolute, with a's or b's scheme. An empty reference
    // keeps a's path as it is; seen from anywhere, the target names itself
    // once its dot segments are gone.
    std::string target = "unchanged";
    if (resolveReference(a.c_str(), b.c_str(), target) == 0) {
        FUZZ_CHECK(hasScheme(target.c_str()));
        const std::string scheme = target.substr(0, target.find(':') + 1);
        const std::string_view base = std::string_view(a).substr(a.find_first_not_of(' '));
        FUZZ_CHECK(startsWith(base, scheme) || startsWith(b, scheme));
        std::string normal;
        FUZZ_CHECK(resolveReference(target.c_str(), target.c_str(), normal) == 0);
        std::string again;
        FUZZ_CHECK(resolveReference(normal.c_str(), normal.c_str(), again) == 0 && again == normal);
        FUZZ_CHECK(resolveReference(a.c_str(), normal.c_str(), again) == 0 && again == normal);
    } else {
        FUZZ_CHECK(!hasScheme(a.c_str()) && target.empty());
    }
    return 0;
}

namespace fuzzdetail {

// One reference as the link scan would use it.
inline void checkReference(const std::string& ref) {
    const char* pages[] = {
        "http://host/a/b/c.html", "http://host",          "HTTP://host:8080/dir/",
        "https://host/a/b.html",  "http://[::1]:8080/a/", "HTTPS://[2001:db8::1]",
    };
    for (const char* page : pages) {
        std::string out = "unchanged";
        const RefTarget target = resolveRefTarget(page, ref, URL_WIDTH, out);
        FUZZ_CHECK(target >= TARGET_URL && target <= TARGET_TOO_LONG);
        FUZZ_CHECK(target != TARGET_SELF || out.empty());
        if (target != TARGET_URL)
            continue;
        // Absolute, fetchable, without a fragment, and within the width.
        FUZZ_CHECK(out.size() <= URL_WIDTH - 1);
        FUZZ_CHECK(isWebUrl(out) && wellFormedUrl(out.c_str()));
        FUZZ_CHECK(out.find_first_of(std::string_view("\0\t\n\r#", 5)) == std::string::npos);

        FUZZ_CHECK(extensionWanted(out.c_str(), std::nullopt));
        const bool inList = extensionWanted(out.c_str(), std::string("html htm,,gif;;jpg "));
        const bool inEmptyList = extensionWanted(out.c_str(), std::string());
        // Whatever an empty list admits (no extension at all) every list admits.
        FUZZ_CHECK(!inEmptyList || inList);
        // The extension is the path's: a query or a fragment does not change it.
        FUZZ_CHECK(extensionWanted((out + "?q=x.gif#y.gif").c_str(), std::string("html")) ==
                   extensionWanted(out.c_str(), std::string("html")));
    }
}

} // namespace fuzzdetail

// The tag scanner over a whole page, each reference through
// resolveRefTarget and extensionWanted, then the default scanner over a
// stored copy.
inline int fuzzTagScan(const uint8_t* data, size_t size) {
    using namespace fuzzdetail;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (file == nullptr)
        return 0;
    std::string tag;
    std::string ref;
    while (nextTagText(file, tag)) {
        FUZZ_CHECK(!tag.empty() && tag.size() <= TAG_TEXT_MAX);
        FUZZ_CHECK(tag.find_first_of("<>") == std::string::npos);
        RefKind kind = scanTag(tag, ref);
        FUZZ_CHECK(kind >= REF_NONE && kind <= REF_APPLET);
        if (kind != REF_NONE)
            checkReference(ref);
    }
    FUZZ_CHECK(tag.empty());
    std::fclose(file);

    // The default scanner over a stored copy: whatever it finds is an http or
    // https URL that fits the URL width, with its normal form, which the
    // selection judges under every scope.
    const std::string page = scratchDir() + "/page.html";
    if (!writeWholeFile(page, data, size))
        return 0;
    Settings settings{};
    settings.flags = OPT_FOLLOW_LINKS | OPT_IMAGES | OPT_APPLETS | SCOPE_NO_CLIMB;
    settings.extensions = "html htm";
    const char* pageUrl = "http://host/a/b/c.html";
    FoundLinks found;
    found.keepDropped = true;
    readPageLinks(settings, pageUrl, page, {}, found);
    const ScanContext scan{&settings, nullptr, pageUrl, "http://host/a/"};
    for (const FoundLink& link : found.links) {
        if (link.kind == FOUND_NOT_WEB || link.kind == FOUND_TOO_LONG ||
            link.kind == FOUND_UNREADABLE) {
            FUZZ_CHECK(link.normal.empty());
            continue;
        }
        FUZZ_CHECK(link.kind == FOUND_LINK || link.kind == FOUND_IMAGE ||
                   link.kind == FOUND_APPLET);
        FUZZ_CHECK(link.text.size() <= URL_WIDTH - 1);
        FUZZ_CHECK(isWebUrl(link.text) && wellFormedUrl(link.text.c_str()));
        // The normal form may be longer than the line's piece of URL_WIDTH - 1
        // characters: a "/" for an empty path, a host's A-labels.
        FUZZ_CHECK(normalizeUrl(link.normal) == link.normal);
        FUZZ_CHECK(startsWithNoCase(link.normal, "http:") ||
                   startsWithNoCase(link.normal, "https:"));
        FUZZ_CHECK(link.normal.find('\0') == std::string::npos);
        for (std::uint32_t scope : {SCOPE_NO_CLIMB, SCOPE_ALL}) {
            settings.flags = (settings.flags & ~OPT_SCOPE_MASK) | scope;
            foundUrlWanted(scan, link.kind, link.text.c_str());
        }
    }
    return 0;
}

namespace fuzzdetail {

// The last message of a log file, without its date and time.
inline std::string lastLogMessage(const std::string& path) {
    std::string text;
    if (!readWholeFile(path, text))
        return {};
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::string line = text.substr(text.rfind('\n') + 1);
    constexpr std::size_t PREFIX = sizeof "dd.mm.yy hh:mm:ss  " - 1;
    return line.size() >= PREFIX ? line.substr(PREFIX) : std::string();
}

inline void checkWidth(const std::string& field, std::size_t width) {
    FUZZ_CHECK(field.size() <= width - 1);
    FUZZ_CHECK(field.find('\0') == std::string::npos);
}

} // namespace fuzzdetail

// receiveReply over bytes in memory. The first byte chooses the setting: its
// low bit turns the size limit on, at 100 bytes; its second bit ends the data
// the way an abort by Skip does, as a failed receive. The rest is what the
// server sends.
inline int fuzzReply(const uint8_t* data, size_t size) {
    using namespace fuzzdetail;
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;

    const std::string dir = scratchDir() + "/reply";
    const std::string item = dir + "/host/item.html";
    const std::string logPath = scratchDir() + "/reply.log";
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (truncate(logPath.c_str(), 0) != 0 && errno != ENOENT)
        return 0;

    Settings settings{};
    settings.dataPath = dir;
    settings.logMask = LOG_NORMAL | LOG_INFO | LOG_REPLIES | LOG_DEBUG;
    constexpr std::uint32_t LIMIT = 100;
    if ((mode & 1) != 0) {
        settings.flags |= OPT_MAX_SIZE;
        settings.maxSize = LIMIT;
    }
    FetchRecord fetch;
    fetch.settings = &settings;
    fetch.log = logOpen(logPath, nullptr, settings.logMask);

    ReplyInfo reply{};
    reply.localPath = item;
    reply.lastModified = "stored date";
    MemorySource source{std::string(reinterpret_cast<const char*>(data), size)};
    source.endError = (mode & 2) != 0 ? ECONNABORTED : 0;
    const int result = receiveReply(memorySource(source), &fetch, reply);
    logClose(fetch.log);

    FUZZ_CHECK(result == 0 || result == 1);
    checkWidth(reply.contentType, REPLY_TYPE_WIDTH);
    checkWidth(reply.date, REPLY_DATE_WIDTH);
    checkWidth(reply.expires, REPLY_DATE_WIDTH);
    checkWidth(reply.lastModified, REPLY_DATE_WIDTH);
    checkWidth(reply.location, REPLY_LOCATION_WIDTH);
    FUZZ_CHECK(reply.localPath == item);

    struct stat info {};
    const bool stored = stat(item.c_str(), &info) == 0;
    // A body is stored only for a 200 reply, and an aborted one never counts.
    if (stored)
        FUZZ_CHECK(reply.status == 200);
    // A body whose transfer was aborted is not a fetched item, unless its
    // own framing had already ended it.
    if ((mode & 2) != 0 && result == 0 && reply.status == 200)
        FUZZ_CHECK(reply.framing.hasLength || reply.framing.chunked);
    if (result == 0 && reply.status == 200) {
        FUZZ_CHECK(stored);
        FUZZ_CHECK(reply.contentLength >= 0);
        FUZZ_CHECK(stored && info.st_size == reply.contentLength);
        // The limit stops the transfer within one block of crossing it.
        if ((mode & 1) != 0)
            FUZZ_CHECK(reply.contentLength <=
                       static_cast<std::int32_t>(LIMIT + READER_BUFFER_SIZE));
        // Whatever the reply held, the stored body is a suffix of it.
        if (stored && reply.contentLength > 0)
            FUZZ_CHECK(static_cast<size_t>(reply.contentLength) <= size);
    }
    if (result == 0 && reply.status != 200)
        FUZZ_CHECK(!stored);
    // A body that did not come whole never takes the item's name.
    if (result == 1)
        FUZZ_CHECK(!stored);
    // Whatever happened, the item's name is the only one left in its folder.
    std::error_code listed;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/host", listed))
        FUZZ_CHECK(entry.path().filename() == "item.html");

    // A failure is logged where it is seen, as the last word on the item; a
    // stored body ends with its size.
    const std::string last = lastLogMessage(logPath);
    if (result == 1) {
        const char* failures[] = {"Error receiving data: ",
                                  "Shut her down, Scotty, she's sucking mud again!",
                                  "Server uses unsupported protocol version!",
                                  "Item too large (",
                                  "Header from '",
                                  "Header line from '",
                                  "Server '",
                                  "Server said it'd send ",
                                  "Max size reached, stopping download",
                                  "Can't decode the ",
                                  "Can't create file '",
                                  "Can't write file '",
                                  "Dave, my memory is fading!"};
        bool known = false;
        for (const char* failure : failures)
            known = known || startsWith(last, failure);
        FUZZ_CHECK(known);
    }
    if (result == 0 && reply.status == 200)
        FUZZ_CHECK(last == std::to_string(reply.contentLength) + " Bytes received.");
    return 0;
}

namespace fuzzdetail {

inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

inline void checkCleanLine(const char* line) {
    FUZZ_CHECK(!isBlank(line[0]));
    for (const char* at = line; *at != '\0'; ++at) {
        FUZZ_CHECK(*at != '\n' && *at != ';');
        FUZZ_CHECK(!(isBlank(at[0]) && isBlank(at[1])));
    }
}

} // namespace fuzzdetail

// cleanListLine on the input as one line, then the input as a list file of
// start URLs.
inline int fuzzListFile(const uint8_t* data, size_t size) {
    using namespace fuzzdetail;
    std::string text = asText(data, size);
    GuardedBuffer line(text.size() + 1);
    std::memcpy(line.data(), text.c_str(), text.size() + 1);
    char* cleaned = cleanListLine(line.data());
    FUZZ_CHECK(cleaned == line.data());
    FUZZ_CHECK(line.intact());
    FUZZ_CHECK(std::strlen(cleaned) <= text.size());
    checkCleanLine(cleaned);
    // Cleaning is done once: a clean line stays as it is.
    std::string again = cleaned;
    FUZZ_CHECK(again == cleanListLine(again.data()));

    const std::string path = scratchDir() + "/list.txt";
    if (!writeWholeFile(path, data, size))
        return 0;
    StartList list;
    FUZZ_CHECK(startListAddFile(list, path) == 0);
    std::size_t lines = 1;
    for (size_t i = 0; i < size; ++i)
        lines += data[i] == '\n' ? 1 : 0;
    std::unordered_set<std::string> taken;
    for (std::optional<std::string> url = startListTake(list); url; url = startListTake(list)) {
        // Handed out in the normal form, which may be longer than the line's
        // piece of URL_WIDTH - 1 characters: a "/" for an empty path, a
        // host's A-labels; and once each.
        FUZZ_CHECK(!url->empty() && normalizeUrl(*url) == *url);
        FUZZ_CHECK(url->find('\0') == std::string::npos);
        checkCleanLine(url->c_str());
        FUZZ_CHECK(taken.insert(*url).second);
    }
    FUZZ_CHECK(taken.size() <= lines + size / (URL_WIDTH - 1));
    FUZZ_CHECK(!list.failed);
    return 0;
}

namespace fuzzdetail {

inline void checkText(const std::optional<std::string>& field) {
    if (field)
        FUZZ_CHECK(field->find('\0') == std::string::npos);
}

inline void checkSettings(const Settings& settings) {
    checkText(settings.proxyHost);
    checkText(settings.proxyUser);
    checkText(settings.mailAddress);
    checkText(settings.dataPath);
    checkText(settings.logPath);
    checkText(settings.extensions);
    FUZZ_CHECK((settings.logMask & LOG_NORMAL) != 0);
    const WebSettings& web = settings.web;
    FUZZ_CHECK(!web.caFile ||
               (!web.caFile->empty() && web.caFile->find('\0') == std::string::npos));
    FUZZ_CHECK(web.verify <= 1 && web.convert <= CONVERT_LINUX_NAMES && web.robots <= 1);
    FUZZ_CHECK(web.timeout >= WEB_TIMEOUT_MIN && web.timeout <= WEB_TIMEOUT_MAX);
    FUZZ_CHECK(web.requisites <= REQUISITES_ANY_SERVER);
    FUZZ_CHECK(web.wait <= WEB_WAIT_MAX && web.connections <= WEB_CONNECTIONS_MAX);
    FUZZ_CHECK(web.retries <= WEB_RETRIES_MAX);
    for (const std::string& slot : settings.urlHistory) {
        FUZZ_CHECK(slot.size() <= URL_WIDTH - 1);
        FUZZ_CHECK(slot.find('\0') == std::string::npos);
    }
    const ServerEntry* previous = nullptr;
    for (const ServerEntry* entry = settings.servers; entry != nullptr; entry = entry->next) {
        FUZZ_CHECK(entry->prev == previous);
        FUZZ_CHECK(!entry->baseUrl.empty());
        FUZZ_CHECK(entry->baseUrl.find('\0') == std::string::npos);
        FUZZ_CHECK(entry->user.find('\0') == std::string::npos);
        FUZZ_CHECK(entry->password.find('\0') == std::string::npos);
        previous = entry;
    }
}

inline std::vector<const ServerEntry*> serverList(const Settings& settings) {
    std::vector<const ServerEntry*> entries;
    for (const ServerEntry* entry = settings.servers; entry != nullptr; entry = entry->next)
        entries.push_back(entry);
    return entries;
}

// What a load gives must come back from a save and a second load.
inline void checkRoundTrip(const Settings& first, const Settings& second) {
    FUZZ_CHECK(first.proxyHost == second.proxyHost);
    FUZZ_CHECK(first.proxyPort == second.proxyPort);
    FUZZ_CHECK(first.proxyUser == second.proxyUser);
    FUZZ_CHECK(first.proxyPassword == second.proxyPassword);
    FUZZ_CHECK(first.mailAddress == second.mailAddress);
    FUZZ_CHECK(first.dataPath == second.dataPath);
    FUZZ_CHECK(first.logPath == second.logPath);
    FUZZ_CHECK(first.extensions == second.extensions);
    FUZZ_CHECK(first.flags == second.flags);
    FUZZ_CHECK(first.logMask == second.logMask);
    FUZZ_CHECK(first.maxDepth == second.maxDepth);
    FUZZ_CHECK(first.maxSize == second.maxSize);
    FUZZ_CHECK(std::memcmp(&first.windowPos, &second.windowPos, sizeof first.windowPos) == 0);
    FUZZ_CHECK(first.urlHistory == second.urlHistory);
    FUZZ_CHECK(first.web.caFile == second.web.caFile);
    FUZZ_CHECK(first.web.verify == second.web.verify);
    FUZZ_CHECK(first.web.timeout == second.web.timeout);
    FUZZ_CHECK(first.web.requisites == second.web.requisites);
    FUZZ_CHECK(first.web.convert == second.web.convert);
    FUZZ_CHECK(first.web.robots == second.web.robots);
    FUZZ_CHECK(first.web.wait == second.web.wait);
    FUZZ_CHECK(first.web.connections == second.web.connections);
    FUZZ_CHECK(first.web.retries == second.web.retries);
    // Loading and saving both keep the entries' order.
    std::vector<const ServerEntry*> a = serverList(first);
    std::vector<const ServerEntry*> b = serverList(second);
    FUZZ_CHECK(a.size() == b.size());
    for (std::size_t i = 0; i < a.size() && a.size() == b.size(); ++i) {
        const ServerEntry* x = a[i];
        const ServerEntry* y = b[i];
        FUZZ_CHECK(x->baseUrl == y->baseUrl);
        FUZZ_CHECK(x->user == y->user);
        FUZZ_CHECK(x->password == y->password);
    }
}

// Runs `body` in the scratch directory with the key file kept there, and
// comes back to where the process was.
template <typename Body> void inProfileDir(Body body) {
    static const std::string dir = [] {
        std::string path = scratchDir() + "/profile";
        mkdir(path.c_str(), 0700);
        return path;
    }();
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    std::optional<std::string> savedConfig;
    if (oldConfig != nullptr)
        savedConfig = oldConfig;
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    if (chdir(dir.c_str()) == 0)
        body();
    if (savedConfig)
        setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    if (here >= 0) {
        if (fchdir(here) != 0)
            std::perror("fchdir");
        close(here);
    }
}

} // namespace fuzzdetail

// loadSettings on the input as QUILL.INI, then saveSettings and a second load
// that must give the same record. A protected password is readable: the key
// file exists (made by the first protection).
inline int fuzzProfile(const uint8_t* data, size_t size) {
    using namespace fuzzdetail;
    inProfileDir([&] {
        static const bool keyMade = protectSecret("key").has_value();
        FUZZ_CHECK(keyMade);
        if (!writeWholeFile(PROFILE_FILE_NAME, data, size))
            return;
        Settings first{};
        FUZZ_CHECK(loadSettings(first) == 0);
        checkSettings(first);
        FUZZ_CHECK(saveSettings(first) == 0);
        Settings second{};
        FUZZ_CHECK(loadSettings(second) == 0);
        checkSettings(second);
        checkRoundTrip(first, second);
        clearSettings(first);
        clearSettings(second);
    });
    return 0;
}
