/*
 * Finds out which of two encodings a page uses and decodes its characters one at a time. The
 * sniffing function tries its sources in order of precedence and takes the first that names a
 * known encoding; for the page's own markup it runs a small tag scanner over the opening bytes.
 * That scanner, the attribute reader and the META reader share one position, passed by reference,
 * and each carries on where the one before stopped. The chosen encoding is then passed to the
 * character decoder, whose code points the UTF-8 writer can encode. No state is kept between
 * calls.
 */
#include "links/charset.h"

#include <array>

#include "platform/text.h"

namespace {

// The Encoding standard's labels of the two encodings, lower case.
constexpr std::string_view UTF8_LABELS[] = {
    "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"};
constexpr std::string_view WINDOWS_1252_LABELS[] = {
    "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
    "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
    "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
    "windows-1252",   "x-cp1252"};
// A meta prescan that names UTF-16 means UTF-8: the page was read as ASCII to find it.
constexpr std::string_view UTF16_LABELS[] = {"csunicode", "iso-10646-ucs-2", "ucs-2",
                                             "unicode",   "unicodefeff",     "utf-16",
                                             "utf-16le",  "utf-16be",        "unicodefffe"};

// Indexed by byte - 0x80. The bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no printable character
// and map to the control code of the same value.
constexpr std::array<char16_t, 32> WINDOWS_1252_HIGH = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr std::size_t PRESCAN_SIZE = 1024;

template <std::size_t N>
bool inLabels(std::string_view label, const std::string_view (&labels)[N]) {
    for (std::string_view known : labels) {
        if (equalsNoCase(label, known))
            return true;
    }
    return false;
}

// The prescan's own label lookup: UTF-16 and x-user-defined are replaced.
std::optional<PageEncoding> prescanEncoding(std::string_view label) {
    // Trimmed here as well as in encodingForLabel, because the two comparisons below need the bare
    // label.
    label = trimAsciiWhitespace(label);
    if (inLabels(label, UTF16_LABELS))
        return ENCODING_UTF8;
    if (equalsNoCase(label, "x-user-defined"))
        return ENCODING_WINDOWS_1252;
    return encodingForLabel(label);
}

// The standard's "extracting a character encoding from a meta element".
std::optional<PageEncoding> encodingOfMetaContent(std::string_view content) {
    std::size_t at = 0;
    for (;;) {
        std::size_t found = std::string_view::npos;
        // 7 is the length of "charset"; the bound also ends the search at once when fewer bytes
        // than that are left.
        for (std::size_t i = at; i + 7 <= content.size(); ++i) {
            if (startsWithNoCase(content.substr(i), "charset")) {
                found = i;
                break;
            }
        }
        if (found == std::string_view::npos)
            return std::nullopt;
        at = found + 7;
        while (at < content.size() && isAsciiWhitespace(content[at]))
            ++at;
        // The word without "=" is not a parameter, so the search resumes behind it: "charset
        // charset=utf-8" is decided by the second one.
        if (at >= content.size() || content[at] != '=')
            continue;
        ++at;
        while (at < content.size() && isAsciiWhitespace(content[at]))
            ++at;
        if (at >= content.size())
            return std::nullopt;
        char quote = content[at];
        if (quote == '"' || quote == '\'') {
            std::size_t close = content.find(quote, at + 1);
            // A quote that is never closed gives no encoding; the text after it is not tried as an
            // unquoted value.
            if (close == std::string_view::npos)
                return std::nullopt;
            return prescanEncoding(content.substr(at + 1, close - at - 1));
        }
        std::size_t stop = at;
        while (stop < content.size() && !isAsciiWhitespace(content[stop]) && content[stop] != ';')
            ++stop;
        return prescanEncoding(content.substr(at, stop - at));
    }
}

struct PrescanAttribute {
    std::string name;
    std::string value;
};

// After ATTRIBUTE_FOUND the position is behind the attribute, possibly on the tag's ">", which the
// next call then reports as ATTRIBUTE_NONE without stepping over it. ATTRIBUTE_END_OF_INPUT means
// the bytes ran out inside the tag, and whatever was gathered must not be used.
enum AttributeResult { ATTRIBUTE_FOUND, ATTRIBUTE_NONE, ATTRIBUTE_END_OF_INPUT };

bool isPrescanSpace(char c) {
    return isAsciiWhitespace(c) || c == '/';
}

// The prescan's "get an attribute", names and values lower-cased.
AttributeResult getAttribute(std::string_view bytes, std::size_t& at, PrescanAttribute& attribute) {
    attribute.name.clear();
    attribute.value.clear();
    while (at < bytes.size() && isPrescanSpace(bytes[at]))
        ++at;
    if (at >= bytes.size())
        return ATTRIBUTE_END_OF_INPUT;
    if (bytes[at] == '>')
        return ATTRIBUTE_NONE;
    for (;; ++at) {
        if (at >= bytes.size())
            return ATTRIBUTE_END_OF_INPUT;
        char c = bytes[at];
        // A "=" in first place belongs to the name: "=a=b" is the name "=a" with the value "b".
        if (c == '=' && !attribute.name.empty()) {
            ++at;
            break;
        }
        if (isAsciiWhitespace(c)) {
            while (at < bytes.size() && isAsciiWhitespace(bytes[at]))
                ++at;
            if (at >= bytes.size())
                return ATTRIBUTE_END_OF_INPUT;
            // Something other than "=" after the blanks starts the next attribute or ends the tag,
            // so this one has an empty value and the position stays on that character.
            if (bytes[at] != '=')
                return ATTRIBUTE_FOUND;
            ++at;
            break;
        }
        if (c == '/' || c == '>')
            return ATTRIBUTE_FOUND;
        attribute.name += asciiLower(c);
    }
    while (at < bytes.size() && isAsciiWhitespace(bytes[at]))
        ++at;
    if (at >= bytes.size())
        return ATTRIBUTE_END_OF_INPUT;
    char quote = bytes[at];
    if (quote == '"' || quote == '\'') {
        for (++at; at < bytes.size(); ++at) {
            if (bytes[at] == quote) {
                ++at;
                return ATTRIBUTE_FOUND;
            }
            attribute.value += asciiLower(bytes[at]);
        }
        return ATTRIBUTE_END_OF_INPUT;
    }
    // An empty value as in "charset=>": the ">" is left for the next call, which needs it to see
    // the end of the tag.
    if (quote == '>')
        return ATTRIBUTE_FOUND;
    // Only a blank or ">" ends an unquoted value. A "/" is part of it, so "charset=utf-8/>" gives
    // the value "utf-8/", which matches no label.
    for (; at < bytes.size(); ++at) {
        if (isAsciiWhitespace(bytes[at]) || bytes[at] == '>')
            return ATTRIBUTE_FOUND;
        attribute.value += asciiLower(bytes[at]);
    }
    return ATTRIBUTE_END_OF_INPUT;
}

// META_DECIDED and META_UNDECIDED both leave the position on the tag's ">"; META_END_OF_INPUT ends
// the whole prescan.
enum MetaResult { META_DECIDED, META_UNDECIDED, META_END_OF_INPUT };

// The attributes of one META tag; `at` stands on the blank or "/" after its name.
MetaResult readMeta(std::string_view bytes, std::size_t& at, std::optional<PageEncoding>& result) {
    std::string seen;
    bool gotPragma = false;
    // Unset until an encoding source is seen; then true if it came from "content", which counts
    // only beside http-equiv="content-type", and false if it came from a "charset" attribute. It
    // is checked after the loop, so the attributes may come in any order.
    std::optional<bool> needPragma;
    std::optional<PageEncoding> charset;
    PrescanAttribute attribute;
    for (;;) {
        AttributeResult got = getAttribute(bytes, at, attribute);
        if (got == ATTRIBUTE_END_OF_INPUT)
            return META_END_OF_INPUT;
        if (got == ATTRIBUTE_NONE)
            break;
        // The first of several attributes with one name wins. The line feeds on both sides make
        // the search match whole names, so an earlier "data-charset" does not hide "charset"; a
        // name cannot hold one itself, since blanks end it.
        std::string key = "\n" + attribute.name + "\n";
        if (seen.find(key) != std::string::npos)
            continue;
        seen += key;
        if (attribute.name == "http-equiv") {
            gotPragma = gotPragma || attribute.value == "content-type";
        } else if (attribute.name == "content") {
            std::optional<PageEncoding> found = encodingOfMetaContent(attribute.value);
            // "content" only fills a gap, whereas a "charset" attribute below replaces what
            // "content" gave, even when its own label is unknown.
            if (found && !charset) {
                charset = found;
                needPragma = true;
            }
        } else if (attribute.name == "charset") {
            charset = prescanEncoding(attribute.value);
            needPragma = false;
        }
    }
    if (!needPragma || (*needPragma && !gotPragma) || !charset)
        return META_UNDECIDED;
    result = charset;
    return META_DECIDED;
}

} // namespace

std::optional<PageEncoding> encodingForLabel(std::string_view label) {
    label = trimAsciiWhitespace(label);
    if (inLabels(label, UTF8_LABELS))
        return ENCODING_UTF8;
    if (inLabels(label, WINDOWS_1252_LABELS))
        return ENCODING_WINDOWS_1252;
    return std::nullopt;
}

// The result is a view into the argument and lives no longer than its text. The first charset
// parameter is returned whether or not its label is known; the media type before the first ";" is
// skipped.
std::string_view charsetOfContentType(std::string_view contentType) {
    std::size_t semicolon = contentType.find(';');
    while (semicolon != std::string_view::npos) {
        std::string_view rest = contentType.substr(semicolon + 1);
        std::size_t next = rest.find(';');
        std::string_view parameter = trimAsciiWhitespace(rest.substr(0, next));
        if (startsWithNoCase(parameter, "charset=")) {
            std::string_view value = trimAsciiWhitespace(parameter.substr(8));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
        // `next` counts from the character after the current semicolon. In "text/html; a=b;
        // charset=utf-8" the first is at 9 and `next` is 4, so the second is at 9 + 1 + 4 = 14.
        semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
    }
    return {};
}

std::optional<PageEncoding> prescanMetaCharset(std::string_view page) {
    std::string_view bytes = page.substr(0, PRESCAN_SIZE);
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::string_view rest = bytes.substr(at);
        if (rest.substr(0, 4) == "<!--") {
            // Searching from the two dashes of the opening lets "<!-->" close itself.
            std::size_t close = bytes.find("-->", at + 2);
            if (close == std::string_view::npos)
                return std::nullopt;
            at = close + 3;
            continue;
        }
        // The character after the name must be a blank or "/", so that "<metadata" is treated as
        // an ordinary tag further down.
        if (startsWithNoCase(rest, "<meta") && rest.size() > 5 && isPrescanSpace(rest[5])) {
            at += 5;
            std::optional<PageEncoding> result;
            MetaResult meta = readMeta(bytes, at, result);
            if (meta == META_DECIDED)
                return result;
            if (meta == META_END_OF_INPUT)
                return std::nullopt;
            // Steps over the ">" that readMeta stopped on.
            ++at;
            continue;
        }
        bool startTag = rest.size() > 1 && isAsciiAlpha(rest[1]);
        bool endTag = rest.size() > 2 && rest[1] == '/' && isAsciiAlpha(rest[2]);
        if (rest[0] == '<' && (startTag || endTag)) {
            while (at < bytes.size() && !isAsciiWhitespace(bytes[at]) && bytes[at] != '>')
                ++at;
            // Ordinary tags are read attribute by attribute, not just up to the next ">", so that
            // a quoted value such as title="<meta charset=utf-8>" is passed over and cannot choose
            // the encoding.
            PrescanAttribute attribute;
            AttributeResult got = ATTRIBUTE_FOUND;
            while (got == ATTRIBUTE_FOUND)
                got = getAttribute(bytes, at, attribute);
            if (got == ATTRIBUTE_END_OF_INPUT)
                return std::nullopt;
            ++at;
            continue;
        }
        // Reached only by "<!", "<?" and "</" forms that are neither a comment nor a proper end
        // tag; they run to the first ">", with no regard to quotes.
        if (rest.size() > 1 && rest[0] == '<' &&
            (rest[1] == '!' || rest[1] == '/' || rest[1] == '?')) {
            std::size_t close = bytes.find('>', at + 2);
            if (close == std::string_view::npos)
                return std::nullopt;
            at = close + 1;
            continue;
        }
        ++at;
    }
    return std::nullopt;
}

PageDecoding sniffPageEncoding(std::string_view page, std::string_view contentTypeCharset) {
    if (page.substr(0, 3) == "\xEF\xBB\xBF")
        return {ENCODING_UTF8, 3};
    // A label that is unknown here counts like a missing one, so the page's own META tag can still
    // decide.
    if (std::optional<PageEncoding> named = encodingForLabel(contentTypeCharset))
        return {*named, 0};
    if (std::optional<PageEncoding> meta = prescanMetaCharset(page))
        return {*meta, 0};
    return {ENCODING_WINDOWS_1252, 0};
}

// Expects a code point that is neither a surrogate nor past U+10FFFF, and does not check it. The
// lead byte carries the length and the top bits, and each later byte six more: U+20AC is written
// as E2 82 AC.
void appendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

char32_t windows1252CodePoint(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F)
        return WINDOWS_1252_HIGH[byte - 0x80];
    return byte;
}

// `at` must lie inside `bytes`. `length` is at least 1, so a loop that adds it always ends.
char32_t decodeCharacter(std::string_view bytes, std::size_t at, PageEncoding encoding,
                         std::size_t& length) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    length = 1;
    if (lead < 0x80)
        return lead;
    if (encoding == ENCODING_WINDOWS_1252)
        return windows1252CodePoint(lead);
    // The Encoding standard's UTF-8 decoder: the bounds of the second byte
    // rule out overlong forms, surrogates and code points past U+10FFFF.
    std::size_t needed = 0;
    char32_t codePoint = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. Together
    // with stray continuation bytes and leads above 0xF4 they end in the last branch, as one bad
    // byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        codePoint = lead & 0x0F;
        // The smallest three-byte form allowed is E0 A0 80, U+0800. After ED the second byte stops
        // at 9F, which gives U+D7FF at most, just below the surrogates.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        codePoint = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0xFFFD;
    }
    for (std::size_t i = 1; i <= needed; ++i) {
        if (at + i >= bytes.size())
            return 0xFFFD;
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        // The offending byte is not counted, so it is decoded afresh by the next call: E2 82 41
        // gives U+FFFD with length 2, then "A".
        if (next < low || next > high)
            return 0xFFFD;
        // The narrowed bounds hold for the second byte only; later ones may be anything from 0x80
        // to 0xBF.
        low = 0x80;
        high = 0xBF;
        codePoint = (codePoint << 6) | (next & 0x3F);
        length = i + 1;
    }
    return codePoint;
}
