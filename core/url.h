// URLs as plain text: splitting, reference resolution, and the comparisons
// used by the request, the redirect rule and link selection.
#pragma once

#include <cstdint>
#include <string>

// A URL split in place: the text fields point into `buffer`, cut by NULs; an
// absent part is nullptr. A bracketed IPv6 literal keeps its brackets in
// `host`. Neither copied nor moved: a copy's fields would point into the
// other record's buffer.
struct UrlParts {
    const char* scheme = nullptr;
    const char* host = nullptr;
    std::uint16_t port = 0;
    const char* uri = nullptr;
    const char* fragment = nullptr;
    std::string buffer;

    UrlParts() = default;
    UrlParts(const UrlParts&) = delete;
    UrlParts& operator=(const UrlParts&) = delete;
};

int parseUrl(const char* url, UrlParts& parts);
void freeUrlParts(UrlParts& parts);
// 443 for "https", 80 for every other scheme (case ignored).
std::uint16_t defaultPort(const char* scheme);
// The schemes the client fetches. The one place that turns an item away for
// its scheme, so that a new transport is enabled here.
bool schemeSupported(const char* scheme);
// The host as a Host header or a proxy's absolute URI names it: the host,
// brackets kept, and ":port" when the port is not the scheme's default.
std::string hostHeaderValue(const UrlParts& parts);
// 0 with the name to look up (an IPv6 literal without its brackets) in `out`;
// non-zero when there is no host or a bracketed host is not a plain IPv6
// address (zone ids are not supported).
int hostLookupName(const UrlParts& parts, std::string& out);
// True when the reference begins with a scheme and ':', that is, is absolute.
bool hasScheme(const char* reference);
// The target of `reference` seen from the absolute URL `base`, by the rules
// of RFC 3986 (dot segments removed, the fragment kept); leading blanks of
// `base` are skipped as parseUrl skips them. 0 with the URL in `out`; non-zero
// (and `out` empty) when `base` has no scheme.
int resolveReference(const char* base, const char* reference, std::string& out);
int sameHost(const char* a, const char* b);
int withinDirectory(const char* a, const char* b);
