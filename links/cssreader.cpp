/*
 * Walks CSS text once, token by token, and reports each non-empty URL in a url() or after @import
 * with its decoded text and its byte range in the source. The main loop of readCssRefs picks a
 * reader by the character at its position, and that reader returns the position after what it
 * consumed. The readers share one CssReader, whose text holds only the latest decoded token, so a
 * reference must be added before the next token is read. Positions count from the start of the
 * given text until addRef adds the caller's offset.
 */
#include "links/cssreader.h"

#include "platform/text.h"

namespace {

// Both the "not found" of find() and the mark for a broken string or a bad url.
constexpr std::size_t NONE = std::string_view::npos;

bool isNewline(char c) {
    return c == '\n' || c == '\r' || c == '\f';
}

// Bytes from 0x80 up count, so a multi-byte character belongs to a name without being decoded
// first; a NUL counts because it is read as U+FFFD.
bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80 || c == '\0';
}

bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-';
}

// One read's state: only `text` changes. `model` and `sink` are the caller's objects and must
// outlive it.
struct CssReader {
    std::string_view css;
    PageEncoding encoding;
    std::size_t offset;
    const PageRef& model;
    const PageRefSink& sink;
    std::string text; // the decoded value of the token being read
};

// A backslash as the last byte counts as valid too, so whoever steps over an escape must allow for
// nothing following it.
bool validEscape(std::string_view css, std::size_t at) {
    return at < css.size() && css[at] == '\\' && (at + 1 >= css.size() || !isNewline(css[at + 1]));
}

bool startsIdent(std::string_view css, std::size_t at) {
    if (at >= css.size())
        return false;
    // A "-" needs more than itself: "-a" and "--" start a name, "-1" does not.
    if (css[at] == '-') {
        return at + 1 < css.size() &&
               (isNameStart(css[at + 1]) || css[at + 1] == '-' || validEscape(css, at + 1));
    }
    return isNameStart(css[at]) || validEscape(css, at);
}

// One character of the text at `at` (not a backslash), decoded; its size.
std::size_t appendCharacter(CssReader& r, std::size_t at) {
    // The size counts source bytes, not those added to `text`: a NUL is one byte here and three in
    // `text`. Ranges therefore come from positions, never from the length of `text`.
    const char c = r.css[at];
    if (c == '\r') {
        r.text += '\n';
        return at + 1 < r.css.size() && r.css[at + 1] == '\n' ? 2 : 1;
    }
    if (c == '\0') {
        appendUtf8(r.text, 0xFFFD);
        return 1;
    }
    std::size_t length = 1;
    appendUtf8(r.text, decodeCharacter(r.css, at, r.encoding, length));
    return length;
}

// The escape at `at` (a backslash that is a valid escape); the position after it.
std::size_t appendEscape(CssReader& r, std::size_t at) {
    ++at;
    if (at >= r.css.size()) {
        appendUtf8(r.text, 0xFFFD);
        return at;
    }
    // A character that is no hex digit stands for itself: "\(" gives "(".
    if (hexValue(r.css[at]) < 0)
        return at + appendCharacter(r, at);
    // Six digits at most, so the value cannot overflow. In "\26 b" the digits give 0x26, "&", and
    // the "b" is read on its own.
    char32_t value = 0;
    std::size_t end = at;
    while (end < r.css.size() && end - at < 6 && hexValue(r.css[end]) >= 0) {
        value = value * 16 + static_cast<char32_t>(hexValue(r.css[end]));
        ++end;
    }
    // One blank after the digits belongs to the escape, with CR LF as one; it separates the escape
    // from a hex digit that follows.
    if (end < r.css.size() && isAsciiWhitespace(r.css[end])) {
        const bool crlf = r.css[end] == '\r' && end + 1 < r.css.size() && r.css[end + 1] == '\n';
        end += crlf ? 2 : 1;
    }
    // Zero, surrogates and values past the last code point become the replacement character.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        value = 0xFFFD;
    appendUtf8(r.text, value);
    return end;
}

// An ident sequence into `text`; the position after it.
std::size_t readName(CssReader& r, std::size_t at) {
    r.text.clear();
    while (at < r.css.size()) {
        if (validEscape(r.css, at))
            at = appendEscape(r, at);
        else if (isNameChar(r.css[at]))
            at += appendCharacter(r, at);
        else
            break;
    }
    return at;
}

// A string from its opening quote into `text`; the position after it, and
// in `end` where its content ends, or NONE for a string that a line end breaks.
std::size_t readString(CssReader& r, std::size_t at, std::size_t& end) {
    const char quote = r.css[at];
    r.text.clear();
    ++at;
    while (at < r.css.size()) {
        const char c = r.css[at];
        if (c == quote) {
            end = at;
            return at + 1;
        }
        // The line end is left unread, and the main loop goes on from there.
        if (isNewline(c)) {
            end = NONE;
            return at;
        }
        if (c == '\\') {
            // A backslash that ends the text adds nothing to a string, while in a name it gives
            // U+FFFD.
            if (at + 1 >= r.css.size()) {
                ++at;
                continue;
            }
            // An escaped line end continues the string and adds nothing to `text`.
            if (isNewline(r.css[at + 1])) {
                const bool crlf =
                    r.css[at + 1] == '\r' && at + 2 < r.css.size() && r.css[at + 2] == '\n';
                at += crlf ? 3 : 2;
                continue;
            }
            at = appendEscape(r, at);
            continue;
        }
        at += appendCharacter(r, at);
    }
    // A string still open at the end of the text counts as complete.
    end = at;
    return at;
}

std::size_t skipSpace(std::string_view css, std::size_t at) {
    while (at < css.size() && isAsciiWhitespace(css[at]))
        ++at;
    return at;
}

// What is left of a bad url token: up to and with its ")".
std::size_t skipBadUrl(std::string_view css, std::size_t at) {
    // Escapes are passed whole, so "\)" does not close the token. A final backslash moves `at` one
    // past the size, hence the tests with "<" rather than "!=".
    while (at < css.size() && css[at] != ')')
        at += validEscape(css, at) ? 2 : 1;
    return at < css.size() ? at + 1 : at;
}

// The unquoted url token's content, from after "url(" and its blanks; the
// position after it, and the content's range in `start`, `end` (NONE when bad).
std::size_t readUrl(CssReader& r, std::size_t at, std::size_t& end) {
    r.text.clear();
    end = NONE;
    while (at < r.css.size()) {
        const char c = r.css[at];
        if (c == ')') {
            end = at;
            return at + 1;
        }
        if (isAsciiWhitespace(c)) {
            // Blanks may only stand before the ")": "url(a.png )" has the range of "a.png", while
            // "url(a b)" is bad and skipped whole.
            const std::size_t contentEnd = at;
            at = skipSpace(r.css, at);
            if (at >= r.css.size() || r.css[at] == ')') {
                end = contentEnd;
                return at < r.css.size() ? at + 1 : at;
            }
            return skipBadUrl(r.css, at);
        }
        const auto byte = static_cast<unsigned char>(c);
        const bool nonPrintable =
            byte <= 0x08 || byte == 0x0B || (byte >= 0x0E && byte <= 0x1F) || byte == 0x7F;
        if (c == '"' || c == '\'' || c == '(' || (nonPrintable && c != '\0'))
            return skipBadUrl(r.css, at);
        if (c == '\\') {
            if (!validEscape(r.css, at))
                return skipBadUrl(r.css, at);
            at = appendEscape(r, at);
            continue;
        }
        at += appendCharacter(r, at);
    }
    end = at;
    return at;
}

void addRef(CssReader& r, std::size_t start, std::size_t end, const char* attribute) {
    // An empty url() or string yields no reference.
    if (r.text.empty())
        return;
    // The copy keeps what the caller set in the model, and is the sink's to move from. The range
    // covers the text as written, escapes included, so it may be longer than `url`.
    PageRef ref = r.model;
    ref.kind = PAGE_REF_REQUISITE;
    ref.url = r.text;
    ref.start = r.offset + start;
    ref.end = r.offset + end;
    ref.attribute = attribute;
    r.sink.ref(r.sink.context, ref);
}

} // namespace

// Only the byte order mark moves the start of the text; an @charset rule stays part of it. A label
// that is not recognised falls through to the next source.
PageDecoding sniffCssEncoding(std::string_view css, std::string_view contentTypeCharset) {
    if (css.substr(0, 3) == "\xEF\xBB\xBF")
        return {ENCODING_UTF8, 3};
    if (std::optional<PageEncoding> named = encodingForLabel(contentTypeCharset))
        return {*named, 0};
    constexpr std::string_view RULE = "@charset \"";
    if (css.substr(0, RULE.size()) == RULE) {
        const std::size_t close = css.find("\";", RULE.size());
        if (close != NONE) {
            std::optional<PageEncoding> named =
                encodingForLabel(css.substr(RULE.size(), close - RULE.size()));
            if (named)
                return {*named, 0};
        }
    }
    return {ENCODING_UTF8, 0};
}

// The sink holds a pointer to `refs`, which must outlive it.
PageRefSink appendingTo(std::vector<PageRef>& refs) {
    return {&refs, [](void* context, PageRef& ref) {
                static_cast<std::vector<PageRef>*>(context)->push_back(std::move(ref));
            }};
}

void readCssRefs(std::string_view css, PageEncoding encoding, std::size_t offset,
                 const PageRef& model, std::vector<PageRef>& refs) {
    readCssRefs(css, encoding, offset, model, appendingTo(refs));
}

void readCssRefs(std::string_view css, PageEncoding encoding, std::size_t offset,
                 const PageRef& model, const PageRefSink& sink) {
    CssReader r{css, encoding, offset, model, sink, {}};
    // After "@import", until the next token that is neither blank nor comment.
    bool import = false;
    std::size_t at = 0;
    while (at < css.size()) {
        const char c = css[at];
        if (c == '/' && at + 1 < css.size() && css[at + 1] == '*') {
            const std::size_t close = css.find("*/", at + 2);
            at = close == NONE ? css.size() : close + 2;
            continue;
        }
        if (isAsciiWhitespace(c)) {
            ++at;
            continue;
        }
        const bool wasImport = import;
        import = false;
        if (c == '"' || c == '\'') {
            std::size_t end = NONE;
            const std::size_t start = at + 1;
            at = readString(r, at, end);
            if (wasImport && end != NONE)
                addRef(r, start, end, "@import");
        } else if (c == '@' && startsIdent(css, at + 1)) {
            // The length rules out longer names, since the comparison looks at the beginning only.
            at = readName(r, at + 1);
            import = startsWithNoCase(r.text, "import") && r.text.size() == 6;
        } else if (startsIdent(css, at)) {
            at = readName(r, at);
            // The decoded name is compared, so "\75rl(" is found as well.
            const bool isUrl = r.text.size() == 3 && startsWithNoCase(r.text, "url");
            if (!isUrl || at >= css.size() || css[at] != '(')
                continue;
            at = skipSpace(css, at + 1);
            const char* attribute = wasImport ? "@import" : "url";
            if (at < css.size() && (css[at] == '"' || css[at] == '\'')) {
                // url("...") is a function whose argument is the string.
                std::size_t end = NONE;
                // The range leaves out the quotes; the ")" after the string is passed by the main
                // loop.
                const std::size_t start = at + 1;
                at = readString(r, at, end);
                if (end != NONE)
                    addRef(r, start, end, attribute);
                continue;
            }
            std::size_t end = NONE;
            const std::size_t start = at;
            at = readUrl(r, at, end);
            if (end != NONE)
                addRef(r, start, end, attribute);
        } else if ((c >= '0' && c <= '9') || c == '#') {
            // A number with its unit, or a hash: "1url(" is no url.
            ++at;
            // Takes the rest of the token in one go, so that in "#url(x)" no name starts at the
            // "u".
            while (at < css.size() &&
                   (isNameChar(css[at]) || css[at] == '.' || validEscape(css, at)))
                at += validEscape(css, at) ? 2 : 1;
        } else {
            // Any other character is passed singly, which keeps the loop moving.
            ++at;
        }
    }
}
