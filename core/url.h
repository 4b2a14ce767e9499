// URLs as plain text: splitting, the normal form, reference resolution, and
// the comparisons used by the request, the redirect rule and link selection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Splits `url` into `parts`; 0, or 1 when the URL is malformed: its port is
// not a number from 1 to 65535 (an empty one is the scheme's default; the
// port is 0 then), or its host has letters beyond ASCII that make no A-labels.
// The parts are split either way.
int parseUrl(const char* url, UrlParts& parts);
// Whether parseUrl finds the URL well formed.
bool wellFormedUrl(const char* url);
// The URL as this program names it, so that texts naming one resource compare
// equal as they stand: the scheme and the host in small letters, a host of
// other letters as its A-labels, no port that is the scheme's default, escapes
// of unreserved characters decoded and the hex digits of the others in
// capitals, no dot segments, "/" for an empty path, and no fragment; the rest
// of the path and the query stay as they are, case and all. A URL without an
// authority, with a port that is not a number from 1 to 65535 or with a host
// that has no A-labels comes back as it stands, to fail where it is fetched.
std::string normalizeUrl(std::string_view url);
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
// The length of the scheme that begins the text, without its ':', or 0 when
// it has none.
std::size_t schemeLength(std::string_view text);
// True when the reference begins with a scheme and ':', that is, is absolute.
bool hasScheme(const char* reference);
// The length of a leading "http:" or "https:" (case ignored), or 0.
std::size_t webSchemeLength(std::string_view text);
// True when the text begins with "http://" or "https://" (case ignored).
bool isWebUrl(std::string_view text);
// The target of `reference` seen from the absolute URL `base`, by the rules
// of RFC 3986 (dot segments removed, the fragment kept); leading blanks of
// `base` are skipped as parseUrl skips them. 0 with the URL in `out`; non-zero
// (and `out` empty) when `base` has no scheme.
int resolveReference(const char* base, const char* reference, std::string& out);
int sameHost(const char* a, const char* b);
int withinDirectory(const char* a, const char* b);
// The credentials a URL names in its authority ("user:password@"), decoded.
struct Userinfo {
    std::string user;
    std::string password;
};
// Takes the userinfo out of `url`'s authority and returns it; `url` is left
// unchanged and nothing is returned when it has none.
std::optional<Userinfo> takeUserinfo(std::string& url);
