#include "core/url.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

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

bool isUnreserved(char c) {
    return isAsciiAlpha(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// A '%' that begins no escape stays as it is; a hex digit decoded right
// after it would make an escape the text never had ("%%66" is not "%f").
bool joinsStrayPercent(const std::string& out, char c) {
    const std::size_t n = out.size();
    return hexValue(c) >= 0 && ((n >= 1 && out[n - 1] == '%') ||
                                (n >= 2 && out[n - 2] == '%' && hexValue(out[n - 1]) >= 0));
}

// An escape of an unreserved character and the character are one URL; the
// case of an escape's hex digits never mattered.
std::string normalizeEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                const char c = static_cast<char>(high * 16 + low);
                if (isUnreserved(c) && !joinsStrayPercent(out, c))
                    out += c;
                else
                    appendPercentEscape(out, static_cast<unsigned char>(c));
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The host as names are looked up: in small letters, and a name of other
// letters as its A-labels; 1 when those letters make none. An ASCII name is
// only folded, so that names the lookup takes though IDNA would not (an '_',
// say) keep working.
int asciiHost(std::string_view host, std::string& out) {
    if (isAscii(host)) {
        out.resize(host.size());
        std::transform(host.begin(), host.end(), out.begin(), asciiLower);
        return 0;
    }
    char* labels = nullptr;
    if (idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(std::string(host).c_str()),
                       reinterpret_cast<std::uint8_t**>(&labels),
                       IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK)
        return 1;
    out = labels;
    idn2_free(labels);
    // The mapping turns some letters into ASCII signs ('\xEF\xBC\x9A' into
    // ':', say), which would end the host where the text did not.
    return std::all_of(out.begin(), out.end(), [](char c) { return isUnreserved(c) && c != '~'; })
               ? 0
               : 1;
}

// The number of digits that begin the text, their value in `port`. Past the
// largest port the sum stops growing, so it cannot overflow.
std::size_t readPort(std::string_view text, unsigned long& port) {
    port = 0;
    std::size_t count = 0;
    for (; count < text.size() && isAsciiDigit(text[count]); ++count) {
        if (port <= 65535)
            port = port * 10 + static_cast<unsigned long>(text[count] - '0');
    }
    return count;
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
    if (std::string ascii; parts.host != nullptr && asciiHost({parts.host, p}, ascii) != 0)
        result = 1;
    if (*p == ':') {
        *p++ = '\0';
        const char* digits = p;
        unsigned long port = 0;
        p += readPort(p, port);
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

std::string normalizeUrl(std::string_view url) {
    url.remove_prefix(std::min(url.find_first_not_of(' '), url.size()));
    const Reference ref = splitReference(url);
    if (!ref.scheme || !ref.authority)
        return std::string(url);
    // The user information is the user's own text, kept as it stands.
    std::string_view authority = *ref.authority;
    std::string_view userinfo;
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        userinfo = authority.substr(0, at + 1);
        authority.remove_prefix(at + 1);
    }
    // The host ends where parseUrl ends it: at the first ':' past an IPv6
    // literal's brackets.
    std::size_t hostEnd = 0;
    if (authority.starts_with('[')) {
        if (std::size_t close = authority.find(']'); close != std::string_view::npos)
            hostEnd = close + 1;
    }
    hostEnd = std::min(authority.find(':', hostEnd), authority.size());
    std::string host;
    if (hostEnd == 0 || asciiHost(authority.substr(0, hostEnd), host) != 0)
        return std::string(url);
    unsigned long port = 0;
    if (hostEnd < authority.size()) {
        const std::string_view digits = authority.substr(hostEnd + 1);
        if (readPort(digits, port) != digits.size() ||
            (!digits.empty() && (port < 1 || port > 65535)))
            return std::string(url);
    }

    std::string scheme(ref.scheme->size(), '\0');
    std::transform(ref.scheme->begin(), ref.scheme->end(), scheme.begin(), asciiLower);
    std::string out = scheme + "://";
    out.append(userinfo).append(host);
    // Only the schemes fetched have a default port known here.
    if (port != 0 && !(schemeSupported(scheme.c_str()) && port == defaultPort(scheme.c_str())))
        out.append(":").append(std::to_string(port));
    const std::string path = removeDotSegments(normalizeEscapes(ref.path));
    out.append(path.empty() ? "/" : path);
    if (ref.query)
        out.append("?").append(normalizeEscapes(*ref.query));
    return out;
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
