/*
 * Finds the start tags of a page and the text bodies of elements such as SCRIPT and STYLE, without
 * building a tree. readHtmlTags jumps from "<" to "<" and picks a reader by the byte that follows;
 * readTag fills the one HtmlStartTag in the Tokenizer, which goes to the sink before anything else
 * can overwrite it. A small stack of open SVG and MathML elements is kept beside it, since it
 * decides whether a start tag has a text body and whether CDATA sections count. Positions are byte
 * offsets into the page, and a construct the page leaves open runs to the page's end.
 */
#include "links/htmltokens.h"

#include <cstring>

#include "links/charrefs.h"
#include "platform/text.h"

namespace {

constexpr std::size_t NONE = std::string_view::npos;
// U+FFFD in UTF-8, written in place of a NUL byte.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

enum TextState { TEXT_NONE, TEXT_RCDATA, TEXT_RAWTEXT, TEXT_SCRIPT, TEXT_PLAINTEXT };

// Expects a lower case name. NOSCRIPT is not listed, so its content is read as ordinary tags.
TextState textStateOf(std::string_view name) {
    if (name == "script")
        return TEXT_SCRIPT;
    if (name == "style" || name == "xmp" || name == "iframe" || name == "noembed" ||
        name == "noframes")
        return TEXT_RAWTEXT;
    if (name == "textarea" || name == "title")
        return TEXT_RCDATA;
    if (name == "plaintext")
        return TEXT_PLAINTEXT;
    return TEXT_NONE;
}

// Start tags that end SVG or MathML content and are taken as HTML again.
bool breaksOutOfForeign(const HtmlStartTag& tag) {
    static constexpr std::string_view NAMES[] = {
        "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
        "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
        "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
        "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
        "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"};
    for (std::string_view name : NAMES) {
        if (tag.name == name)
            return true;
    }
    // FONT breaks out only when it has one of these three attributes; otherwise it stays a foreign
    // element.
    if (tag.name != "font")
        return false;
    return findAttribute(tag, "color") != nullptr || findAttribute(tag, "face") != nullptr ||
           findAttribute(tag, "size") != nullptr;
}

enum ForeignSpace { SPACE_SVG, SPACE_MATHML };

// An open SVG or MathML element, as far as the tree builder's choice of
// rules for the next token depends on it.
struct ForeignElement {
    std::string name;
    ForeignSpace space;
    // An element inside which start tags follow the HTML rules again.
    bool integrationPoint;
};

struct Tokenizer {
    std::string_view page;
    PageDecoding decoding;
    const HtmlSink& sink;
    // Reused for every tag. End tags overwrite all of it but the name.
    HtmlStartTag tag;
    std::string endName;
    // Only the first `foreignDepth` entries are open. Those beyond it are left over from closed
    // elements and keep their strings for reuse.
    std::vector<ForeignElement> foreign;
    std::size_t foreignDepth;
};

void appendFolded(std::string& out, std::string_view page, std::size_t start, std::size_t end,
                  PageEncoding encoding) {
    // Names are nearly always short and ASCII: written in place, with no check per byte.
    const std::size_t before = out.size();
    // Makes room for the longest result of the quick loop, one byte for each page byte; the second
    // resize cuts off what the loop did not write.
    out.resize(before + (end - start));
    char* to = out.data() + before;
    std::size_t at = start;
    for (; at < end; ++at) {
        const char c = page[at];
        if (c == '\0' || static_cast<unsigned char>(c) >= 0x80)
            break;
        *to++ = asciiLower(c);
    }
    out.resize(before + (at - start));
    // Goes on from the first NUL or non-ASCII byte. From there on a page byte may give several
    // output bytes, so the text is appended.
    while (at < end) {
        const char c = page[at];
        if (static_cast<unsigned char>(c) < 0x80) {
            if (c == '\0')
                out.append(REPLACEMENT);
            else
                out += asciiLower(c);
            ++at;
            continue;
        }
        std::size_t length = 1;
        // The page is cut at the name's end so that a broken character there cannot take in bytes
        // that follow the name.
        appendUtf8(out, decodeCharacter(page.substr(0, end), at, encoding, length));
        at += length;
    }
}

bool inForeignContent(const Tokenizer& t) {
    return t.foreignDepth > 0;
}

// Needs an open foreign element: with a depth of 0 the index would wrap around. The reference does
// not survive a pushForeign that grows the stack.
const ForeignElement& currentForeign(const Tokenizer& t) {
    return t.foreign[t.foreignDepth - 1];
}

bool isIntegrationPoint(const HtmlStartTag& tag, ForeignSpace space, std::string_view page,
                        PageEncoding encoding) {
    // Tag names are folded to lower case, so SVG's foreignObject is compared as "foreignobject".
    if (space == SPACE_SVG)
        return tag.name == "foreignobject" || tag.name == "desc" || tag.name == "title";
    if (tag.name == "mi" || tag.name == "mo" || tag.name == "mn" || tag.name == "ms" ||
        tag.name == "mtext")
        return true;
    // This one depends on its encoding attribute, compared without regard to case.
    if (tag.name != "annotation-xml")
        return false;
    const HtmlAttribute* attribute = findAttribute(tag, "encoding");
    if (attribute == nullptr)
        return false;
    std::string value;
    decodeAttributeValue(page, *attribute, encoding, value);
    for (char& c : value)
        c = asciiLower(c);
    return value == "text/html" || value == "application/xhtml+xml";
}

// Describes the element from `t.tag`, so it has to run before the next tag is read.
void pushForeign(Tokenizer& t, ForeignSpace space) {
    if (t.foreign.size() <= t.foreignDepth)
        t.foreign.resize(t.foreignDepth + 1);
    ForeignElement& element = t.foreign[t.foreignDepth];
    element.name = t.tag.name;
    element.space = space;
    element.integrationPoint = isIntegrationPoint(t.tag, space, t.page, t.decoding.encoding);
    ++t.foreignDepth;
}

// Which rules the tree builder applies to the start tag, keeping the open
// foreign elements up to date; true when the HTML rules take it.
bool takenAsHtml(Tokenizer& t) {
    // MathML's text elements take HTML, except for their own glyph elements.
    const bool mathGlyph = t.tag.name == "mglyph" || t.tag.name == "malignmark";
    if (inForeignContent(t) && currentForeign(t).integrationPoint && mathGlyph &&
        currentForeign(t).space == SPACE_MATHML && currentForeign(t).name != "annotation-xml") {
        // A self-closing foreign element has no content and no end tag, so it is never put on the
        // stack.
        if (!t.tag.selfClosing)
            pushForeign(t, SPACE_MATHML);
        return false;
    }
    // Inside <svg><g>, a <path> is pushed as SVG, while a <p> drops both entries and goes on below
    // as HTML. If a foreignObject lies in between, the dropping stops there and it stays open.
    if (inForeignContent(t) && !currentForeign(t).integrationPoint) {
        if (!breaksOutOfForeign(t.tag)) {
            if (!t.tag.selfClosing)
                pushForeign(t, currentForeign(t).space);
            return false;
        }
        while (inForeignContent(t) && !currentForeign(t).integrationPoint)
            --t.foreignDepth;
    }
    // Reached under the HTML rules, either outside foreign content or in an integration point. The
    // element itself counts as foreign, so the answer is false even when it is self-closing.
    if (t.tag.name == "svg" || t.tag.name == "math") {
        if (!t.tag.selfClosing)
            pushForeign(t, t.tag.name == "svg" ? SPACE_SVG : SPACE_MATHML);
        return false;
    }
    return true;
}

void closeForeign(Tokenizer& t) {
    if (!inForeignContent(t))
        return;
    // These two end tags leave foreign content just as the start tags of breaksOutOfForeign do.
    if (t.endName == "br" || t.endName == "p") {
        while (inForeignContent(t) && !currentForeign(t).integrationPoint)
            --t.foreignDepth;
        return;
    }
    // Closes the nearest open element of that name and all within it: with svg, g and path open,
    // "</g>" leaves a depth of 1. An end tag that matches none changes nothing.
    for (std::size_t depth = t.foreignDepth; depth > 0; --depth) {
        if (t.foreign[depth - 1].name == t.endName) {
            t.foreignDepth = depth - 1;
            return;
        }
    }
}

// Compares folded names, the length and first byte first because most pairs differ there. readTag
// steps over a name's first byte before the name can end, so there is a byte to compare.
bool sameName(const HtmlStartTag& tag, const HtmlAttribute& a, const HtmlAttribute& b) {
    return a.foldedEnd - a.foldedStart == b.foldedEnd - b.foldedStart &&
           tag.names[a.foldedStart] == tag.names[b.foldedStart] &&
           std::memcmp(tag.names.data() + a.foldedStart, tag.names.data() + b.foldedStart,
                       a.foldedEnd - a.foldedStart) == 0;
}

enum TagState {
    BEFORE_ATTRIBUTE_NAME,
    ATTRIBUTE_NAME,
    AFTER_ATTRIBUTE_NAME,
    BEFORE_ATTRIBUTE_VALUE,
    ATTRIBUTE_VALUE_DOUBLE_QUOTED,
    ATTRIBUTE_VALUE_SINGLE_QUOTED,
    ATTRIBUTE_VALUE_UNQUOTED,
    AFTER_ATTRIBUTE_VALUE_QUOTED,
    SELF_CLOSING_START_TAG,
};

// The attribute being read: its index in the tag's attributes, or in its
// repeated ones while it repeats an earlier name.
struct AttributeCursor {
    // NONE until the tag's first attribute name has ended.
    std::size_t index;
    bool repeats;
    std::size_t nameStart;
};

void endAttributeName(Tokenizer& t, AttributeCursor& cursor, std::size_t nameEnd) {
    HtmlStartTag& tag = t.tag;
    // The value starts as an empty range at the name's end, which is what an attribute without a
    // value keeps.
    HtmlAttribute attribute{cursor.nameStart, nameEnd, nameEnd, nameEnd, tag.names.size(), 0};
    appendFolded(tag.names, t.page, cursor.nameStart, nameEnd, t.decoding.encoding);
    attribute.foldedEnd = tag.names.size();
    // For <img src=a src=b> the second name is folded behind the first, found equal and cut off
    // again. The attribute goes to `repeated`, where setValue then puts "b", so findAttribute
    // still gives "a".
    for (const HtmlAttribute& earlier : tag.attributes) {
        if (sameName(tag, earlier, attribute)) {
            // Named by the first of its name's folded text.
            tag.names.resize(attribute.foldedStart);
            attribute.foldedStart = earlier.foldedStart;
            attribute.foldedEnd = earlier.foldedEnd;
            cursor.index = tag.repeated.size();
            cursor.repeats = true;
            tag.repeated.push_back(attribute);
            return;
        }
    }
    cursor.index = tag.attributes.size();
    cursor.repeats = false;
    tag.attributes.push_back(attribute);
}

void setValue(Tokenizer& t, const AttributeCursor& cursor, std::size_t start, std::size_t end) {
    if (cursor.index == NONE)
        return;
    HtmlAttribute& attribute =
        cursor.repeats ? t.tag.repeated[cursor.index] : t.tag.attributes[cursor.index];
    attribute.valueStart = start;
    attribute.valueEnd = end;
}

// The tag whose name starts at `at`, from the tag name state to its ">":
// the position after it, or NONE when the page ends first (such a tag is
// never emitted). End tags go through the same states; their name lands in
// `endName` and their attributes are read and dropped.
std::size_t readTag(Tokenizer& t, std::size_t lessThan, std::size_t at, bool endTag) {
    const std::string_view page = t.page;
    const std::size_t size = page.size();
    HtmlStartTag& tag = t.tag;
    tag.start = lessThan;
    tag.selfClosing = false;
    tag.attributes.clear();
    tag.repeated.clear();
    tag.names.clear();
    std::size_t nameEnd = at;
    while (nameEnd < size && !isAsciiWhitespace(page[nameEnd]) && page[nameEnd] != '/' &&
           page[nameEnd] != '>')
        ++nameEnd;
    // End tags get a name of their own because skipTextBody and the sink work with `tag.name`, but
    // the attribute lists above are shared and already cleared.
    std::string& name = endTag ? t.endName : tag.name;
    name.clear();
    appendFolded(name, page, at, nameEnd, t.decoding.encoding);
    at = nameEnd;

    TagState state = BEFORE_ATTRIBUTE_NAME;
    AttributeCursor cursor{NONE, false, 0};
    // Some states change without moving `at`, so that the next state sees the same byte. Each such
    // chain ends in a state that consumes the byte or returns.
    while (at < size) {
        const char c = page[at];
        switch (state) {
        case BEFORE_ATTRIBUTE_NAME:
            if (isAsciiWhitespace(c)) {
                ++at;
            } else if (c == '/' || c == '>') {
                // Left to the next state, which handles both bytes: "<br/>" passes through it to
                // the self-closing state.
                state = AFTER_ATTRIBUTE_NAME;
            } else {
                // A "=" here starts a name of its own.
                cursor.nameStart = at;
                ++at;
                state = ATTRIBUTE_NAME;
            }
            break;
        case ATTRIBUTE_NAME:
            if (isAsciiWhitespace(c) || c == '/' || c == '>' || c == '=') {
                endAttributeName(t, cursor, at);
                if (c == '=') {
                    ++at;
                    state = BEFORE_ATTRIBUTE_VALUE;
                } else {
                    state = AFTER_ATTRIBUTE_NAME;
                }
            } else {
                ++at;
            }
            break;
        // Blanks may stand between a name and its "=", so "href = x" is one attribute. Any other
        // byte begins a new name, as in "<input checked disabled>".
        case AFTER_ATTRIBUTE_NAME:
            if (isAsciiWhitespace(c)) {
                ++at;
            } else if (c == '/') {
                ++at;
                state = SELF_CLOSING_START_TAG;
            } else if (c == '=') {
                ++at;
                state = BEFORE_ATTRIBUTE_VALUE;
            } else if (c == '>') {
                tag.end = at + 1;
                return at + 1;
            } else {
                cursor.nameStart = at;
                ++at;
                state = ATTRIBUTE_NAME;
            }
            break;
        case BEFORE_ATTRIBUTE_VALUE:
            if (isAsciiWhitespace(c)) {
                ++at;
            } else if (c == '"') {
                ++at;
                state = ATTRIBUTE_VALUE_DOUBLE_QUOTED;
            } else if (c == '\'') {
                ++at;
                state = ATTRIBUTE_VALUE_SINGLE_QUOTED;
            } else if (c == '>') {
                tag.end = at + 1;
                return at + 1;
            } else {
                state = ATTRIBUTE_VALUE_UNQUOTED;
            }
            break;
        case ATTRIBUTE_VALUE_DOUBLE_QUOTED:
        case ATTRIBUTE_VALUE_SINGLE_QUOTED: {
            const char quote = state == ATTRIBUTE_VALUE_DOUBLE_QUOTED ? '"' : '\'';
            // A ">" inside quotes belongs to the value. A quote that is never closed therefore
            // takes the rest of the page, and the tag is dropped.
            const void* close = std::memchr(page.data() + at, quote, size - at);
            if (close == nullptr)
                return NONE;
            const std::size_t end = static_cast<const char*>(close) - page.data();
            setValue(t, cursor, at, end);
            at = end + 1;
            state = AFTER_ATTRIBUTE_VALUE_QUOTED;
            break;
        }
        // A "/" is part of an unquoted value: <a href=x/> has the value "x/" and is not
        // self-closing.
        case ATTRIBUTE_VALUE_UNQUOTED: {
            std::size_t end = at;
            while (end < size && !isAsciiWhitespace(page[end]) && page[end] != '>')
                ++end;
            if (end >= size)
                return NONE;
            setValue(t, cursor, at, end);
            at = end;
            state = BEFORE_ATTRIBUTE_NAME;
            break;
        }
        case AFTER_ATTRIBUTE_VALUE_QUOTED:
            if (isAsciiWhitespace(c)) {
                ++at;
                state = BEFORE_ATTRIBUTE_NAME;
            } else if (c == '/') {
                ++at;
                state = SELF_CLOSING_START_TAG;
            } else if (c == '>') {
                tag.end = at + 1;
                return at + 1;
            } else {
                // With no blank after the closing quote the next name starts at once, as in
                // a="1"b="2".
                state = BEFORE_ATTRIBUTE_NAME;
            }
            break;
        case SELF_CLOSING_START_TAG:
            if (c == '>') {
                tag.selfClosing = true;
                tag.end = at + 1;
                return at + 1;
            }
            // A "/" that is not followed by ">" is skipped, and the byte after it is read as if a
            // blank had come before.
            state = BEFORE_ATTRIBUTE_NAME;
            break;
        }
    }
    return NONE;
}

// Without a match the answer is the page's size, so an unclosed construct swallows the rest of the
// page.
std::size_t afterNext(std::string_view page, std::size_t at, std::string_view text) {
    std::size_t found = page.find(text, at);
    return found == NONE ? page.size() : found + text.size();
}

// From just after "<!--" to after the comment's end.
std::size_t skipComment(std::string_view page, std::size_t at) {
    enum { START, START_DASH, COMMENT, END_DASH, END, END_BANG } state = START;
    const std::size_t size = page.size();
    while (at < size) {
        const char c = page[at];
        switch (state) {
        // "<!-->" and "<!--->" are complete comments. A second dash here counts as a closing pair,
        // so "<!---->" ends at its ">" too.
        case START:
        case START_DASH:
            if (c == '>')
                return at + 1;
            if (c == '-') {
                state = state == START ? START_DASH : END;
                ++at;
            } else {
                state = COMMENT;
            }
            break;
        case COMMENT: {
            const void* dash = std::memchr(page.data() + at, '-', size - at);
            if (dash == nullptr)
                return size;
            // Steps over the dash found; END_DASH then looks for the second one right after it.
            at = static_cast<const char*>(dash) - page.data() + 1;
            state = END_DASH;
            break;
        }
        case END_DASH:
            state = c == '-' ? END : COMMENT;
            if (c == '-')
                ++at;
            break;
        // Two dashes have been seen. More dashes keep this state, so "--->" closes the comment,
        // and "--!>" closes it by way of END_BANG.
        case END:
            if (c == '>')
                return at + 1;
            if (c == '!') {
                state = END_BANG;
                ++at;
            } else if (c == '-') {
                ++at;
            } else {
                state = COMMENT;
            }
            break;
        case END_BANG:
            if (c == '>')
                return at + 1;
            // A dash after "--!" may begin a new closing pair, so it counts as the first of two.
            state = c == '-' ? END_DASH : COMMENT;
            if (c == '-')
                ++at;
            break;
        }
    }
    return size;
}

// From just after "<!".
std::size_t markupDeclaration(const Tokenizer& t, std::size_t at) {
    const std::string_view rest = t.page.substr(at);
    if (rest.substr(0, 2) == "--")
        return skipComment(t.page, at + 2);
    // Only foreign content has CDATA sections. Under the HTML rules "<![CDATA[<a>]]>" ends at the
    // first ">", the one of "<a>", and the rest is text.
    if (rest.substr(0, 7) == "[CDATA[" && inForeignContent(t))
        return afterNext(t.page, at + 7, "]]>");
    // A DOCTYPE ends at the first ">" whatever its quotes hold, like a bogus comment.
    return afterNext(t.page, at, ">");
}

bool endsNamedElement(std::string_view page, std::size_t lessThan, std::string_view name) {
    const std::size_t nameStart = lessThan + 2;
    // Asks for one byte beyond the name, which also makes the reads before it lie in the page.
    // "</style" as the page's last bytes thus does not end the element.
    if (nameStart + name.size() >= page.size() || page[lessThan + 1] != '/')
        return false;
    if (!startsWithNoCase(page.substr(nameStart), name))
        return false;
    // The byte after the name tells "</style>" from "</styles>".
    const char after = page[nameStart + name.size()];
    return isAsciiWhitespace(after) || after == '/' || after == '>';
}

// RCDATA and RAWTEXT: the "<" of the element's end tag, or the page's end.
std::size_t rawTextEnd(std::string_view page, std::size_t at, std::string_view name) {
    for (;;) {
        const void* found = std::memchr(page.data() + at, '<', page.size() - at);
        if (found == nullptr)
            return page.size();
        const std::size_t lessThan = static_cast<const char*>(found) - page.data();
        if (endsNamedElement(page, lessThan, name))
            return lessThan;
        // Any other "<" is text here, so the search goes on right behind it.
        at = lessThan + 1;
    }
}

// The name of a tag inside a script, lower case, up to the first byte that is no letter.
bool letterRunIs(std::string_view page, std::size_t at, std::string_view name) {
    std::size_t end = at;
    while (end < page.size() && isAsciiAlpha(page[end]))
        ++end;
    return end - at == name.size() && startsWithNoCase(page.substr(at), name);
}

// Script data with its escaped states: inside "<!--" a "<script>" makes a
// later "</script>" close only that inner one.
std::size_t scriptDataEnd(std::string_view page, std::size_t at) {
    enum {
        DATA,
        ESCAPE_START,
        ESCAPE_START_DASH,
        ESCAPED,
        ESCAPED_DASH,
        ESCAPED_DASH_DASH,
        DOUBLE_ESCAPED,
        DOUBLE_ESCAPED_DASH,
        DOUBLE_ESCAPED_DASH_DASH,
    } state = DATA;
    const std::size_t size = page.size();
    // For "<!-- <script> </script> --> </script>", the inner start tag leads to DOUBLE_ESCAPED and
    // the first end tag back to ESCAPED. "-->" returns to DATA, where the second end tag gives the
    // result.
    while (at < size) {
        const char c = page[at];
        switch (state) {
        case DATA: {
            const void* found = std::memchr(page.data() + at, '<', size - at);
            if (found == nullptr)
                return size;
            at = static_cast<const char*>(found) - page.data();
            if (endsNamedElement(page, at, "script"))
                return at;
            if (at + 1 < size && page[at + 1] == '!') {
                // Two dashes must follow at once to enter the escaped states; otherwise the same
                // byte is read again as plain data.
                state = ESCAPE_START;
                at += 2;
            } else {
                ++at;
            }
            break;
        }
        case ESCAPE_START:
        case ESCAPE_START_DASH:
            if (c == '-') {
                // The dashes of "<!--" count as the first two of "-->", so "<!-->" goes straight
                // back to DATA.
                state = state == ESCAPE_START ? ESCAPE_START_DASH : ESCAPED_DASH_DASH;
                ++at;
            } else {
                state = DATA;
            }
            break;
        case ESCAPED:
        case ESCAPED_DASH:
        case ESCAPED_DASH_DASH:
            if (c == '-') {
                state = state == ESCAPED ? ESCAPED_DASH : ESCAPED_DASH_DASH;
                ++at;
            } else if (c == '<') {
                // A single level of escaping does not hide the end tag: "<!-- </script>" ends the
                // element.
                if (endsNamedElement(page, at, "script"))
                    return at;
                ++at;
                // `at` is now behind the "<", so the six letters of "script" end at at + 6, where
                // a delimiter must stand. Moving on by 7 passes that delimiter too.
                const bool opensScript =
                    letterRunIs(page, at, "script") && at + 6 < size &&
                    (isAsciiWhitespace(page[at + 6]) || page[at + 6] == '/' || page[at + 6] == '>');
                state = ESCAPED;
                if (opensScript) {
                    state = DOUBLE_ESCAPED;
                    at += 7;
                }
            } else if (c == '>' && state == ESCAPED_DASH_DASH) {
                state = DATA;
                ++at;
            } else {
                state = ESCAPED;
                ++at;
            }
            break;
        case DOUBLE_ESCAPED:
        case DOUBLE_ESCAPED_DASH:
        case DOUBLE_ESCAPED_DASH_DASH:
            if (c == '-') {
                state = state == DOUBLE_ESCAPED ? DOUBLE_ESCAPED_DASH : DOUBLE_ESCAPED_DASH_DASH;
                ++at;
            } else if (c == '<') {
                state = DOUBLE_ESCAPED;
                ++at;
                // The slash puts the delimiter one byte further on than in the start tag above, at
                // at + 7. This end tag only steps back to ESCAPED and does not end the script.
                if (at < size && page[at] == '/' && letterRunIs(page, at + 1, "script") &&
                    at + 7 < size &&
                    (isAsciiWhitespace(page[at + 7]) || page[at + 7] == '/' ||
                     page[at + 7] == '>')) {
                    state = ESCAPED;
                    at += 8;
                }
            } else if (c == '>' && state == DOUBLE_ESCAPED_DASH_DASH) {
                state = DATA;
                ++at;
            } else {
                state = DOUBLE_ESCAPED;
                ++at;
            }
            break;
        }
    }
    // Without an end tag the script runs to the page's end, even if a "<!--" in it was never
    // closed.
    return size;
}

// After a start tag the HTML rules take: the element's text body, if it has
// one, up to its end tag; the position to go on from.
std::size_t skipTextBody(Tokenizer& t, std::size_t at) {
    const TextState text = textStateOf(t.tag.name);
    if (text == TEXT_NONE)
        return at;
    std::size_t end = t.page.size();
    if (text == TEXT_SCRIPT)
        end = scriptDataEnd(t.page, at);
    else if (text != TEXT_PLAINTEXT)
        end = rawTextEnd(t.page, at, t.tag.name);
    // Must come before readTag, which clears the start tag's attributes to read the end tag.
    t.sink.rawText(t.sink.context, t.tag, at, end);
    if (end >= t.page.size())
        return end;
    // Starts behind the "</". The foreign stack needs no update, as an element with a text body
    // was never pushed on it.
    const std::size_t after = readTag(t, end, end + 2, true);
    return after == NONE ? t.page.size() : after;
}

} // namespace

// A view into `tag.names`, lower case, which lasts until the tag is read again. It works for
// repeated attributes as well, since they share the range of the first.
std::string_view attributeName(const HtmlStartTag& tag, const HtmlAttribute& attribute) {
    return std::string_view(tag.names).substr(attribute.foldedStart,
                                              attribute.foldedEnd - attribute.foldedStart);
}

// `name` must be lower case. Repeated attributes are not searched, so the first of a name counts;
// one without a value is found, with an empty range.
const HtmlAttribute* findAttribute(const HtmlStartTag& tag, std::string_view name) {
    for (const HtmlAttribute& attribute : tag.attributes) {
        if (attributeName(tag, attribute) == name)
            return &attribute;
    }
    return nullptr;
}

// Decodes to UTF-8 and can record where each output byte came from. For "a&amp;b" at page position
// 10, `out` is "a&b" and the offsets are 10, 11, 16 and, for the end, 17.
void decodeAttributeValue(std::string_view page, const HtmlAttribute& attribute,
                          PageEncoding encoding, std::string& out,
                          std::vector<std::size_t>* offsets) {
    out.clear();
    if (offsets != nullptr)
        offsets->clear();
    const std::string_view value =
        page.substr(attribute.valueStart, attribute.valueEnd - attribute.valueStart);
    for (std::size_t at = 0; at < value.size();) {
        const char c = value[at];
        std::size_t length = 1;
        if (c == '&') {
            length = appendCharRef(value, at, true, out);
        } else if (c == '\r') {
            out += '\n';
            // CR LF becomes a single line feed, so both bytes are consumed.
            if (at + 1 < value.size() && value[at + 1] == '\n')
                length = 2;
        } else if (c == '\0') {
            out.append(REPLACEMENT);
        } else if (static_cast<unsigned char>(c) < 0x80) {
            out += c;
        } else {
            appendUtf8(out, decodeCharacter(value, at, encoding, length));
        }
        if (offsets != nullptr) {
            // Runs after the output has grown and before `at` moves, so all bytes a character or
            // reference produced get the position where it starts.
            while (offsets->size() < out.size())
                offsets->push_back(attribute.valueStart + at);
        }
        at += length;
    }
    // The extra entry gives the end of a range that reaches to the value's last byte.
    if (offsets != nullptr)
        offsets->push_back(attribute.valueEnd);
}

void readHtmlTags(std::string_view page, PageDecoding decoding, const HtmlSink& sink) {
    Tokenizer t{page, decoding, sink, {}, {}, {}, 0};
    const std::size_t size = page.size();
    std::size_t at = decoding.textStart;
    while (at < size) {
        const void* found = std::memchr(page.data() + at, '<', size - at);
        if (found == nullptr)
            return;
        const std::size_t lessThan = static_cast<const char*>(found) - page.data();
        at = lessThan + 1;
        if (at >= size)
            return;
        const char c = page[at];
        if (c == '!') {
            at = markupDeclaration(t, at + 1);
        } else if (c == '/') {
            // With nothing after "</" the NUL leads to the last branch, which runs to the page's
            // end.
            const char next = at + 1 < size ? page[at + 1] : '\0';
            if (isAsciiAlpha(next)) {
                at = readTag(t, lessThan, at + 1, true);
                if (at == NONE)
                    return;
                closeForeign(t);
            } else if (next == '>') {
                // "</>" stands for nothing and is passed over.
                at += 2;
            } else {
                // An end tag must begin with a letter; something like "</3>" is skipped as a
                // comment up to its ">".
                at = afterNext(page, at, ">");
            }
        } else if (isAsciiAlpha(c)) {
            at = readTag(t, lessThan, at, false);
            if (at == NONE)
                return;
            // The sink sees the tag first, whether foreign or HTML, because skipTextBody may reuse
            // it. In foreign content no text body follows, so a STYLE inside SVG gets no rawText
            // call.
            sink.startTag(sink.context, t.tag);
            if (takenAsHtml(t))
                at = skipTextBody(t, at);
        } else if (c == '?') {
            at = afterNext(page, at, ">");
        }
    }
}
