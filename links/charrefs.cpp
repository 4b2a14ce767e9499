/*
 * Turns an HTML character reference into UTF-8 text. The entry function looks at the character
 * after the "&" and hands over to the numeric or the named reader, or else copies the "&" alone.
 * The readers append to the caller's string and return the number of source bytes used, at least
 * 1, so a caller that advances by the result always moves on.
 */
#include "links/charrefs.h"

#include <algorithm>
#include <iterator>

#include "links/charset.h"
#include "platform/text.h"

namespace {

struct NamedRef {
    std::string_view name;
    std::string_view text;
};

// findNamed searches by halves, so the entries must stay sorted by the byte order of their names.
constexpr NamedRef NAMED_REFS[] = {
#include "links/namedrefs.inc"
};

// The longest name in the table, ";" included.
constexpr std::size_t LONGEST_NAME = 32;
constexpr char32_t BEYOND_UNICODE = 0x110000;

bool isAsciiAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const NamedRef* findNamed(std::string_view name) {
    const NamedRef* end = std::end(NAMED_REFS);
    const NamedRef* found = std::lower_bound(
        std::begin(NAMED_REFS), end, name,
        [](const NamedRef& entry, std::string_view key) { return entry.name < key; });
    return found != end && found->name == name ? found : nullptr;
}

std::size_t appendNamed(std::string_view text, std::size_t at, bool inAttribute, std::string& out) {
    std::size_t run = at + 1;
    while (run < text.size() && run - at - 1 < LONGEST_NAME && isAsciiAlphanumeric(text[run]))
        ++run;
    if (run < text.size() && text[run] == ';' && run - at - 1 < LONGEST_NAME)
        ++run;
    // The longest prefix of the run that is a name in the table.
    for (std::size_t end = run; end > at + 1; --end) {
        // With "not" in the table and no longer prefix there, "&notit;" uses 4 bytes and leaves
        // "it;" to be read as text.
        const NamedRef* ref = findNamed(text.substr(at + 1, end - at - 1));
        if (ref == nullptr)
            continue;
        const bool legacy = text[end - 1] != ';';
        if (legacy && inAttribute && end < text.size() &&
            (text[end] == '=' || isAsciiAlphanumeric(text[end]))) {
            // The matched name is copied as it stands, and no shorter prefix is tried.
            out.append(text.substr(at, end - at));
            return end - at;
        }
        out.append(ref->text);
        return end - at;
    }
    out += '&';
    return 1;
}

std::size_t appendNumeric(std::string_view text, std::size_t at, std::string& out) {
    std::size_t digits = at + 2;
    const bool hex = digits < text.size() && (text[digits] == 'x' || text[digits] == 'X');
    if (hex)
        ++digits;
    // The clamp below keeps this within 32 bits: the largest interim value is 0x110000 * 16 + 15 =
    // 0x110000F.
    char32_t value = 0;
    std::size_t end = digits;
    for (; end < text.size(); ++end) {
        int digit = hex ? hexValue(text[end])
                        : (text[end] >= '0' && text[end] <= '9' ? text[end] - '0' : -1);
        if (digit < 0)
            break;
        // Past U+10FFFF the value only needs to stay past it.
        value = std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(digit),
                                   BEYOND_UNICODE);
    }
    // "&#;" and "&#x" have no digits: the "&" is copied and what follows stays in the source as
    // text.
    if (end == digits) {
        out += '&';
        return 1;
    }
    if (end < text.size() && text[end] == ';')
        ++end;
    // Zero, surrogates and values past Unicode become U+FFFD, so appendUtf8 gets only encodable
    // values. 0x80 to 0x9F are read as windows-1252 bytes: "&#150;" is 0x96 and gives U+2013.
    if (value == 0 || value >= BEYOND_UNICODE || (value >= 0xD800 && value <= 0xDFFF))
        value = 0xFFFD;
    else if (value >= 0x80 && value <= 0x9F)
        value = windows1252CodePoint(static_cast<unsigned char>(value));
    appendUtf8(out, value);
    return end - at;
}

} // namespace

std::size_t appendCharRef(std::string_view text, std::size_t at, bool inAttribute,
                          std::string& out) {
    if (at + 1 < text.size() && text[at + 1] == '#')
        return appendNumeric(text, at, out);
    if (at + 1 < text.size() && isAsciiAlphanumeric(text[at + 1]))
        return appendNamed(text, at, inAttribute, out);
    out += '&';
    return 1;
}
