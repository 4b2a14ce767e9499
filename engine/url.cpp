#include "engine/url.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/text.h"

namespace {

bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && startsWithNoCase(a, b);
}

// Characters that no stored file name may carry: shell and wildcard
// characters, which make a tree awkward to handle from a shell and are refused
// by other file systems a mirror may be copied to. The set never changes, so
// that a later run maps every URL to the same name as the runs before it.
void replaceUnsafeCharacters(std::string& text) {
    for (char& c : text) {
        if (c != '\0' && std::strchr("<>\"|+?*&", c) != nullptr)
            c = '.';
    }
}

// A segment that the file system reads as "here" or "up" must not climb out
// of the tree, and an empty host must not make the path absolute.
void neutraliseSegment(std::string& segment, bool isHost) {
    if (segment == ".")
        segment = "%2E";
    else if (segment == "..")
        segment = "%2E%2E";
    else if (segment.empty() && isHost)
        segment = "_";
}

} // namespace

int parseUrl(const char* url, UrlParts& parts) {
    parts = UrlParts{};
    parts.port = 80;
    parts.buffer = url;
    char* p = parts.buffer.data();
    while (*p == ' ')
        ++p;
    parts.scheme = p;
    while (*p != '\0' && *p != ':')
        ++p;
    if (*p == '\0')
        return 0;
    *p++ = '\0';
    if (p[0] != '/' || p[1] != '/')
        return 0;
    p += 2;
    if (*p != '\0')
        parts.host = p;
    while (*p != '\0' && *p != ':' && *p != '/')
        ++p;
    if (*p == ':') {
        *p++ = '\0';
        unsigned long port = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // Only the low 16 bits are kept; cap the sum so it cannot overflow.
            port = (port * 10 + static_cast<unsigned long>(*p - '0')) & 0xFFFFul;
            ++p;
        }
        parts.port = static_cast<std::uint16_t>(port);
        while (*p != '\0' && *p != '/')
            ++p;
    }
    if (*p != '/')
        return 0;
    *p++ = '\0';
    if (*p != '\0')
        parts.uri = p;
    while (*p != '\0' && *p != '#')
        ++p;
    if (*p == '#') {
        *p++ = '\0';
        parts.fragment = p;
    }
    return 0;
}

void freeUrlParts(UrlParts& parts) {
    parts = UrlParts{};
}

int mapLocalPath(const std::optional<std::string>& dataPath, const UrlParts& parts,
                 std::string& out) {
    // An empty data directory means the current directory here: the root of
    // the file system is no place for a download tree.
    std::string path;
    if (dataPath && !dataPath->empty())
        path = *dataPath + "/";
    replaceUnsafeCharacters(path);

    std::string host = parts.host != nullptr ? parts.host : "";
    replaceUnsafeCharacters(host);
    neutraliseSegment(host, true);
    path += host;
    path += '/';

    if (parts.uri != nullptr) {
        std::string_view uri = parts.uri;
        for (;;) {
            std::size_t slash = uri.find('/');
            std::string segment(uri.substr(0, slash));
            replaceUnsafeCharacters(segment);
            neutraliseSegment(segment, false);
            path += segment;
            if (slash == std::string_view::npos)
                break;
            path += '/';
            uri.remove_prefix(slash + 1);
        }
    }
    if (path.back() == '/')
        path += "index.html";
    if (path.size() >= LOCAL_PATH_WIDTH)
        return 1;
    out = path;
    return 0;
}

int sameHost(const char* a, const char* b) {
    UrlParts first;
    UrlParts second;
    parseUrl(a, first);
    parseUrl(b, second);
    int same =
        first.host != nullptr && second.host != nullptr && equalNoCase(first.host, second.host);
    freeUrlParts(first);
    freeUrlParts(second);
    return same;
}

int withinDirectory(const char* a, const char* b) {
    std::string_view reference = a;
    std::size_t cut = reference.rfind('/');
    std::string_view directory =
        cut == std::string_view::npos ? reference : reference.substr(0, cut + 1);
    std::string_view candidate = b;
    for (std::size_t slash = candidate.rfind('/'); slash != std::string_view::npos;
         slash = candidate.rfind('/')) {
        if (equalNoCase(candidate.substr(0, slash + 1), directory))
            return 1;
        candidate = candidate.substr(0, slash);
    }
    return 0;
}

int endsWithNoCase(const char* text, const char* suffix) {
    std::size_t textLength = std::strlen(text);
    std::size_t suffixLength = std::strlen(suffix);
    if (textLength < suffixLength)
        return 0;
    return equalNoCase(std::string_view(text + textLength - suffixLength), suffix) ? 1 : 0;
}

int makeParentDirectories(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return 0;
    std::string parent = path.substr(0, slash);
    struct stat info {};
    if (stat(parent.c_str(), &info) != 0) {
        makeParentDirectories(parent);
        mkdir(parent.c_str(), 0777);
    }
    return 0;
}
