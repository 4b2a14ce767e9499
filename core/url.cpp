#include "core/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/settings.h"
#include "platform/text.h"

namespace {

// The five components of a URI reference; a component that the text does not
// have is absent, which is not the same as empty.
struct Reference {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

bool isSchemeCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

Reference splitReference(std::string_view text) {
    Reference parts;
    if (std::size_t length = schemeLength(text); length > 0) {
        parts.scheme = text.substr(0, length);
        text.remove_prefix(length + 1);
    }
    if (std::size_t hash = text.find('#'); hash != std::string_view::npos) {
        parts.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    if (std::size_t question = text.find('?'); question != std::string_view::npos) {
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    if (text.substr(0, 2) == "//") {
        std::size_t slash = text.find('/', 2);
        parts.authority = text.substr(2, slash == std::string_view::npos ? slash : slash - 2);
        text.remove_prefix(slash == std::string_view::npos ? text.size() : slash);
    }
    parts.path = text;
    return parts;
}

// Drops the last segment of `output`, and the '/' before it.
void dropLastSegment(std::string& output) {
    std::size_t slash = output.rfind('/');
    output.resize(slash == std::string::npos ? 0 : slash);
}

std::string removeDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.substr(0, 3) == "../") {
            input.remove_prefix(3);
        } else if (input.substr(0, 2) == "./") {
            input.remove_prefix(2);
        } else if (input.substr(0, 3) == "/./") {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.substr(0, 4) == "/../") {
            input.remove_prefix(3);
            dropLastSegment(output);
        } else if (input == "/..") {
            input = "/";
            dropLastSegment(output);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            std::size_t end = input.find('/', 1);
            if (end == std::string_view::npos)
                end = input.size();
            output.append(input.substr(0, end));
            input.remove_prefix(end);
        }
    }
    return output;
}

std::string mergePaths(const Reference& base, std::string_view path) {
    if (base.authority && base.path.empty())
        return "/" + std::string(path);
    std::size_t slash = base.path.rfind('/');
    std::string merged(slash == std::string_view::npos ? std::string_view()
                                                       : base.path.substr(0, slash + 1));
    merged += path;
    return merged;
}

// The default scanner's test of a reference, a leading "http:" or "https:"
// skipped: relative unless a ':' comes before the first '.' or '/', or it
// opens with "//".
bool isClassicRelativeRef(const char* ref) {
    for (const char* at = ref + webSchemeLength(ref); *at != '\0'; ++at) {
        if (*at == ':')
            return false;
        if (*at == '.')
            return true;
        if (*at == '/')
            return at[1] != '/';
    }
    return true;
}

// One directory up; the "//" of the scheme is never cut, so a bare host stays whole.
void cutLastSegment(std::string& url) {
    std::size_t slash = url.rfind('/');
    if (slash == std::string::npos)
        return;
    if (slash > 0 && url[slash - 1] == '/')
        return;
    url.resize(slash);
}

} // namespace

std::size_t schemeLength(std::string_view text) {
    std::size_t colon = text.find_first_of(":/?#");
    if (colon == std::string_view::npos || colon == 0 || text[colon] != ':' ||
        !std::isalpha(static_cast<unsigned char>(text[0])))
        return 0;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                       isSchemeCharacter)
               ? colon
               : 0;
}

std::size_t webSchemeLength(std::string_view text) {
    if (startsWithNoCase(text, "http:"))
        return 5;
    if (startsWithNoCase(text, "https:"))
        return 6;
    return 0;
}

bool isWebUrl(std::string_view text) {
    return startsWithNoCase(text, "http://") || startsWithNoCase(text, "https://");
}

int parseUrl(const char* url, UrlParts& parts) {
    freeUrlParts(parts);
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
    parts.port = defaultPort(parts.scheme);
    if (p[0] != '/' || p[1] != '/')
        return 0;
    p += 2;
    if (*p != '\0')
        parts.host = p;
    // The colons of an IPv6 literal are the address's own, not a port's.
    if (*p == '[') {
        char* close = p + std::strcspn(p, "]/");
        if (*close == ']')
            p = close + 1;
    }
    while (*p != '\0' && *p != ':' && *p != '/')
        ++p;
    int result = 0;
    if (*p == ':') {
        *p++ = '\0';
        const char* digits = p;
        unsigned long port = 0;
        // Past the largest port the sum stops growing, so it cannot overflow.
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
            if (port <= 65535)
                port = port * 10 + static_cast<unsigned long>(*p - '0');
        }
        // An empty port is the scheme's own. Anything but digits up to the
        // path, query or fragment, or a number no connection can go to,
        // makes the URL malformed.
        const bool ended = *p == '\0' || std::strchr("/?#", *p) != nullptr;
        if (!ended || (p != digits && (port < 1 || port > 65535))) {
            parts.port = 0;
            result = 1;
        } else if (p != digits) {
            parts.port = static_cast<std::uint16_t>(port);
        }
        while (*p != '\0' && *p != '/')
            ++p;
    }
    if (*p != '/')
        return result;
    *p++ = '\0';
    if (*p != '\0')
        parts.uri = p;
    while (*p != '\0' && *p != '#')
        ++p;
    if (*p == '#') {
        *p++ = '\0';
        parts.fragment = p;
    }
    return result;
}

bool wellFormedUrl(const char* url) {
    UrlParts parts;
    return parseUrl(url, parts) == 0;
}

void freeUrlParts(UrlParts& parts) {
    parts.scheme = nullptr;
    parts.host = nullptr;
    parts.port = 0;
    parts.uri = nullptr;
    parts.fragment = nullptr;
    std::string().swap(parts.buffer);
}

std::uint16_t defaultPort(const char* scheme) {
    return scheme != nullptr && equalsNoCase(scheme, "https") ? 443 : 80;
}

bool schemeSupported(const char* scheme) {
    return scheme != nullptr && (equalsNoCase(scheme, "http") || equalsNoCase(scheme, "https"));
}

std::string hostHeaderValue(const UrlParts& parts) {
    std::string value = parts.host != nullptr ? parts.host : "";
    if (parts.port != defaultPort(parts.scheme))
        value += ":" + std::to_string(parts.port);
    return value;
}

int hostLookupName(const UrlParts& parts, std::string& out) {
    if (parts.host == nullptr || *parts.host == '\0')
        return 1;
    std::string_view host = parts.host;
    if (host.front() != '[') {
        out = host;
        return 0;
    }
    if (host.back() != ']')
        return 1;
    std::string literal(host.substr(1, host.size() - 2));
    in6_addr address{};
    if (inet_pton(AF_INET6, literal.c_str(), &address) != 1)
        return 1;
    out = literal;
    return 0;
}

bool hasScheme(const char* reference) {
    return schemeLength(reference) > 0;
}

int resolveReference(const char* base, const char* reference, std::string& out) {
    out.clear();
    // Leading blanks as parseUrl allows them.
    std::string_view baseText = base;
    baseText.remove_prefix(std::min(baseText.find_first_not_of(' '), baseText.size()));
    const Reference from = splitReference(baseText);
    if (!from.scheme)
        return 1;
    const Reference ref = splitReference(reference);
    Reference target;
    std::string path;
    if (ref.scheme) {
        target.scheme = ref.scheme;
        target.authority = ref.authority;
        path = removeDotSegments(ref.path);
        target.query = ref.query;
    } else {
        target.scheme = from.scheme;
        if (ref.authority) {
            target.authority = ref.authority;
            path = removeDotSegments(ref.path);
            target.query = ref.query;
        } else {
            target.authority = from.authority;
            if (ref.path.empty()) {
                path = from.path;
                target.query = ref.query ? ref.query : from.query;
            } else {
                path = removeDotSegments(ref.path.front() == '/' ? std::string(ref.path)
                                                                 : mergePaths(from, ref.path));
                target.query = ref.query;
            }
        }
    }
    target.fragment = ref.fragment;
    // Without an authority a path must not begin with "//", or the text would
    // read as one; "/." keeps it a path.
    if (!target.authority && path.starts_with("//"))
        path.insert(0, "/.");

    out.append(*target.scheme).append(":");
    if (target.authority)
        out.append("//").append(*target.authority);
    out.append(path);
    if (target.query)
        out.append("?").append(*target.query);
    if (target.fragment)
        out.append("#").append(*target.fragment);
    return 0;
}

int sameHost(const char* a, const char* b) {
    UrlParts first;
    UrlParts second;
    parseUrl(a, first);
    parseUrl(b, second);
    int same =
        first.host != nullptr && second.host != nullptr && equalsNoCase(first.host, second.host);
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
        if (equalsNoCase(candidate.substr(0, slash + 1), directory))
            return 1;
        candidate = candidate.substr(0, slash);
    }
    return 0;
}

// The default scanner's rules work on the page URL's text, not on its parts:
// a '/' in its query or fragment counts as a directory, and the server's root
// is the first '/' after the first "//". The parser's split would change
// those results, so the text is cut as it always was.
ClassicScannerRef resolveClassicScannerRef(const char* pageUrl, const char* ref, std::string& out) {
    out.clear();
    if (!isClassicRelativeRef(ref)) {
        if (webSchemeLength(ref) == 0)
            return CLASSIC_REF_NOT_WEB;
        out = ref;
        return CLASSIC_REF_RESOLVED;
    }
    out.assign(pageUrl);
    cutLastSegment(out);
    ref += webSchemeLength(ref);
    if (ref[0] == '/') {
        std::size_t host = out.find("//");
        std::size_t root = out.find('/', host == std::string::npos ? 0 : host + 2);
        if (root != std::string::npos)
            out.resize(root);
    } else {
        while (ref[0] == '.') {
            if (ref[1] == '.') {
                ref += 2;
                cutLastSegment(out);
            } else {
                ref += 1;
            }
            if (ref[0] == '/')
                ++ref;
        }
        out.push_back('/');
    }
    out.append(ref);
    if (out.size() >= URL_WIDTH) {
        out.clear();
        return CLASSIC_REF_TOO_LONG;
    }
    return CLASSIC_REF_RESOLVED;
}

std::size_t ClassicUrlKey::hash() const {
    std::size_t hash = 14695981039346656037ull; // FNV-1a
    for (char c : url) {
        hash ^= static_cast<unsigned char>(asciiLower(c));
        hash *= 1099511628211ull;
    }
    return hash;
}

bool operator==(ClassicUrlKey a, ClassicUrlKey b) {
    return equalsNoCase(a.url, b.url);
}

std::optional<Userinfo> takeUserinfo(std::string& url) {
    const std::size_t scheme = schemeLength(url);
    if (scheme == 0 || url.compare(scheme + 1, 2, "//") != 0)
        return std::nullopt;
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    // The last '@' ends it: a password may carry a '@' of its own.
    const std::size_t at = url.rfind('@', end - 1);
    if (at == std::string::npos || at < start)
        return std::nullopt;
    const std::string_view info = std::string_view(url).substr(start, at - start);
    const std::size_t colon = std::min(info.find(':'), info.size());
    Userinfo credentials{percentDecode(info.substr(0, colon)),
                         percentDecode(info.substr(std::min(colon + 1, info.size())))};
    url.erase(start, at + 1 - start);
    return credentials;
}
