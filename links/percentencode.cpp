/*
 * Cleans a reference's text, then escapes it byte by byte. Trimming and the removal of tabs and
 * line ends come first, so that the search for the path sees the final text and its offset fits
 * the loop that uses it. That loop keeps a current part, which only moves forward and picks the
 * bytes to escape.
 */
#include "links/percentencode.h"

#include "platform/text.h"

namespace {

// The order counts: comparing with "<" keeps a "?" after "#" as plain fragment text.
enum UrlPart { PART_AUTHORITY, PART_PATH, PART_QUERY, PART_FRAGMENT };

bool isC0ControlOrSpace(unsigned char c) {
    return c <= 0x20;
}

bool mustEncode(unsigned char c, UrlPart part) {
    if (part == PART_AUTHORITY)
        return false;
    // Bytes above 0x7E are escaped singly, so a two-byte UTF-8 character becomes two escapes.
    if (c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '<' || c == '>')
        return true;
    if (part == PART_PATH)
        return c == '`' || c == '{' || c == '}';
    // The special schemes' query set: http and https are special.
    if (part == PART_QUERY)
        return c == '\'';
    return c == '`';
}

// Where the path starts: after "scheme://host" when the URL has them.
std::size_t pathStart(std::string_view url) {
    const std::size_t colon = url.find(':');
    const std::size_t firstDelimiter = url.find_first_of("/?#");
    // In "a/b:c" the colon follows a delimiter, so it ends no scheme.
    if (colon == std::string_view::npos || colon > firstDelimiter)
        return url.substr(0, 2) == "//" ? url.find_first_of("/?#", 2) : 0;
    if (url.substr(colon + 1, 2) != "//")
        return colon + 1;
    return url.find_first_of("/?#", colon + 3);
}

} // namespace

std::string percentEncodeUrl(std::string_view url) {
    while (!url.empty() && isC0ControlOrSpace(static_cast<unsigned char>(url.front())))
        url.remove_prefix(1);
    while (!url.empty() && isC0ControlOrSpace(static_cast<unsigned char>(url.back())))
        url.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(url.size());
    for (char c : url) {
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned += c;
    }
    const std::size_t path = pathStart(cleaned);
    std::string out;
    out.reserve(cleaned.size());
    UrlPart part = PART_AUTHORITY;
    for (std::size_t i = 0; i < cleaned.size(); ++i) {
        const auto c = static_cast<unsigned char>(cleaned[i]);
        if (part == PART_AUTHORITY && i >= path)
            part = PART_PATH;
        if (c == '?' && part < PART_QUERY) {
            part = PART_QUERY;
        } else if (c == '#' && part < PART_FRAGMENT) {
            part = PART_FRAGMENT;
        } else if (mustEncode(c, part)) {
            appendPercentEscape(out, c);
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}
