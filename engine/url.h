// URLs as plain text: splitting, mapping to a local path, and the comparisons
// used by the request, the redirect rule and link selection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A URL split in place: the text fields point into `buffer`, cut by NULs; an
// absent part is nullptr.
struct UrlParts {
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* uri;
    const char* fragment;
    std::string buffer;
};

// The local path field holds at most 261 characters.
constexpr std::size_t LOCAL_PATH_WIDTH = 262;

int parseUrl(const char* url, UrlParts& parts);
void freeUrlParts(UrlParts& parts);
// 0 with the path in `out`; non-zero when the mapped path would not fit
// LOCAL_PATH_WIDTH (nothing is written to `out` then).
int mapLocalPath(const std::optional<std::string>& dataPath, const UrlParts& parts,
                 std::string& out);
int sameHost(const char* a, const char* b);
int withinDirectory(const char* a, const char* b);
int endsWithNoCase(const char* text, const char* suffix);
int makeParentDirectories(const std::string& path);
