#include "links/convert.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/url.h"
#include "links/cssreader.h"
#include "links/htmlreader.h"
#include "links/htmltokens.h"
#include "links/percentencode.h"
#include "platform/text.h"

namespace {

// Bytes of a file name that a URL path carries as they are; every other one
// is escaped, so that '%', '?', '#' and the characters that the contexts
// below treat specially reach the file system as the name holds them.
bool keptInPath(unsigned char c) {
    return isAsciiAlpha(static_cast<char>(c)) || (c >= '0' && c <= '9') ||
           std::strchr("-._~!$*+;=:@/", c) != nullptr;
}

// The characters CSS reads inside an unquoted url() or a string: escaped, so
// that the new URL fits wherever the old one stood.
void appendForCss(std::string& out, const std::string& url) {
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || std::strchr("()'\"\\", c) != nullptr)
            appendPercentEscape(out, byte);
        else
            out += c;
    }
}

// An attribute value's text: the characters that end a value or start a
// reference written as references; for a windows-1252 page every character
// beyond ASCII as well, since the text is UTF-8.
void appendForAttribute(std::string& out, std::string_view text, PageEncoding encoding) {
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '\'')
            out += "&#39;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (static_cast<unsigned char>(c) >= 0x80 && encoding == ENCODING_WINDOWS_1252) {
            std::size_t length = 1;
            const char32_t code = decodeCharacter(text, i, ENCODING_UTF8, length);
            out += "&#" + std::to_string(static_cast<std::uint32_t>(code)) + ";";
            i += length;
            continue;
        } else
            out += c;
        ++i;
    }
}

struct Mapped {
    std::string url;
    bool local;
};

// The new text of a reference read from the page, or none when it stays:
// one within the page itself, or of a scheme other than http and https.
std::optional<Mapped> mapReference(std::string_view reference, const std::string& base,
                                   const LocalLookup& lookup) {
    reference = trimAsciiWhitespace(reference);
    if (reference.empty() || reference.front() == '#')
        return std::nullopt;
    std::string absolute;
    if (resolveReference(base.c_str(), percentEncodeUrl(reference).c_str(), absolute) != 0 ||
        webSchemeLength(absolute) == 0)
        return std::nullopt;
    const std::size_t hash = absolute.find('#');
    const std::string fragment = hash == std::string::npos ? "" : absolute.substr(hash);
    if (std::optional<std::string> local = lookup(absolute.substr(0, hash)))
        return Mapped{*local + fragment, true};
    if (absolute == reference)
        return std::nullopt;
    return Mapped{absolute, false};
}

// One change within a tag: the page's range [start, end) becomes `text`, or
// `attribute` goes.
struct Edit {
    std::size_t start;
    std::size_t end;
    std::string text;
    bool removal;
    HtmlAttribute attribute;
};

// The converted text is written as the page is read, in page order: the
// page's bytes up to each change, then the change.
struct Converter {
    std::string_view page;
    PageEncoding encoding;
    std::string base;
    const LocalLookup& lookup;
    std::string out;
    std::size_t copied; // the page's bytes before this are in `out`
    // Reused from tag to tag.
    std::vector<Edit> edits;
    std::string value;
    std::string styled;
};

// Room for the converted text from the start: a buffer that grows holds the
// old and the new copy at once. Twice the input is more than nearly any page
// needs (a reference made absolute grows by its server's name), and the part
// never written is address space, not memory.
void reserveOutput(Converter& c) {
    c.out.reserve(2 * c.page.size());
}

void copyTo(Converter& c, std::size_t at) {
    if (at <= c.copied)
        return;
    c.out.append(c.page.substr(c.copied, at - c.copied));
    c.copied = at;
}

// Where an attribute's text ends: after its value and closing quote, or after
// a "=" that the tag's end left without a value.
std::size_t attributeEnd(std::string_view page, const HtmlAttribute& attribute) {
    if (attribute.valueStart > attribute.nameEnd) {
        const char before = page[attribute.valueStart - 1];
        return before == '"' || before == '\'' ? attribute.valueEnd + 1 : attribute.valueEnd;
    }
    std::size_t at = attribute.nameEnd;
    while (at < page.size() && isAsciiWhitespace(page[at]))
        ++at;
    return at < page.size() && page[at] == '=' ? at + 1 : attribute.nameEnd;
}

// An attribute removed so that the tag's other attributes read as before.
// What follows an attribute is read as after a blank; what stood before it
// may be a name without a value, which would take a following "=" as the
// start of its value (`<base a href=q ='>`), or a "/", which a following ">"
// would make the end of a self-closing tag. Before a "=" a "/" stands in:
// it ends the wait for a value, and the "=" starts a name as it did.
void writeRemoval(Converter& c, const HtmlAttribute& attribute) {
    const std::string_view page = c.page;
    const std::size_t start = attribute.nameStart;
    const std::size_t end = attributeEnd(page, attribute);
    if (start < c.copied)
        return;
    std::size_t next = end;
    while (next < page.size() && isAsciiWhitespace(page[next]))
        ++next;
    if (next < page.size() && page[next] == '=') {
        copyTo(c, start);
        c.out += '/';
    } else if (next > end || (end < page.size() && page[end] == '>')) {
        // The blanks before go too: those after, or the ">", part what remains.
        std::size_t blanks = start;
        while (blanks > c.copied && isAsciiWhitespace(page[blanks - 1]))
            --blanks;
        copyTo(c, blanks);
        if (next == end && !c.out.empty() && c.out.back() == '/')
            c.out += ' ';
    } else {
        // A "/" or the next name straight after a quote: the blanks before
        // keep what precedes from running into it.
        copyTo(c, start);
    }
    c.copied = end;
}

void writeEdits(Converter& c) {
    std::stable_sort(c.edits.begin(), c.edits.end(),
                     [](const Edit& a, const Edit& b) { return a.start < b.start; });
    for (const Edit& edit : c.edits) {
        if (edit.removal) {
            writeRemoval(c, edit.attribute);
            continue;
        }
        if (edit.start < c.copied)
            continue; // overlaps one already made
        copyTo(c, edit.start);
        c.out.append(edit.text);
        c.copied = edit.end;
    }
}

// The attribute of that (lower-case) name and its repeats: with the first
// gone, the next of its name would count.
void addRemovals(Converter& c, const HtmlStartTag& tag, std::string_view name) {
    const HtmlAttribute* first = findAttribute(tag, name);
    if (first == nullptr)
        return;
    c.edits.push_back({first->nameStart, 0, {}, true, *first});
    for (const HtmlAttribute& repeat : tag.repeated) {
        if (attributeName(tag, repeat) == name)
            c.edits.push_back({repeat.nameStart, 0, {}, true, repeat});
    }
}

// A LINK's HREF as a reference of its own when the reader passed over it:
// the reader yields only those the page needs to be shown, yet a browser
// follows the others (next, prev, index) as links.
void addLinkHref(Converter& c, const HtmlStartTag& tag, std::vector<PageRef>& refs) {
    const HtmlAttribute* href = findAttribute(tag, "href");
    if (href == nullptr)
        return;
    for (const PageRef& ref : refs) {
        if (ref.place == PLACE_PAGE && ref.start >= href->valueStart && ref.end <= href->valueEnd)
            return;
    }
    PageRef ref{};
    ref.kind = PAGE_REF_LINK;
    ref.place = PLACE_PAGE;
    ref.element = "link";
    ref.attribute = "href";
    decodeAttributeValue(c.page, *href, c.encoding, ref.url);
    ref.start = href->valueStart;
    ref.end = href->valueEnd;
    refs.push_back(std::move(ref));
}

// The references of one style attribute, refs[first, last): its value
// rewritten whole, re-encoded, when one of them changes.
bool addStyleEdit(Converter& c, const std::vector<PageRef>& refs, std::size_t first,
                  std::size_t last) {
    const std::size_t start = refs[first].attributeStart;
    const std::size_t end = refs[first].attributeEnd;
    HtmlAttribute attribute{};
    attribute.valueStart = start;
    attribute.valueEnd = end;
    decodeAttributeValue(c.page, attribute, c.encoding, c.value);
    c.styled.clear();
    std::size_t from = 0;
    std::string text;
    bool local = false;
    bool changed = false;
    for (std::size_t i = first; i < last; ++i) {
        const PageRef& ref = refs[i];
        const std::optional<Mapped> mapped = mapReference(ref.url, c.base, c.lookup);
        if (!mapped || ref.start < from)
            continue;
        local = local || mapped->local;
        text.clear();
        appendForCss(text, mapped->url);
        if (c.value.compare(ref.start, ref.end - ref.start, text) == 0)
            continue;
        c.styled.append(c.value, from, ref.start - from).append(text);
        from = ref.end;
        changed = true;
    }
    if (!changed)
        return local;
    c.styled.append(c.value, from);
    // An unquoted value may now hold what ends one.
    const bool quoted = start > 0 && (c.page[start - 1] == '"' || c.page[start - 1] == '\'');
    Edit edit{start, end, quoted ? "" : "\"", false, {}};
    appendForAttribute(edit.text, c.styled, c.encoding);
    if (!quoted)
        edit.text += '"';
    c.edits.push_back(std::move(edit));
    return local;
}

// The changes of one start tag: its references, the BASE HREF that is
// applied and removed, and the integrity checks and CORS modes that a
// reference made local must lose (a local copy is fetched without CORS, and
// a converted style sheet no longer matches its hash).
void convertTag(void* context, const HtmlStartTag& tag, std::vector<PageRef>& refs) {
    Converter& c = *static_cast<Converter*>(context);
    c.edits.clear();
    if (tag.name == "base") {
        // Every BASE: with the first one's gone, the next would count.
        addRemovals(c, tag, "href");
        writeEdits(c);
        return;
    }
    if (tag.name == "link")
        addLinkHref(c, tag, refs);
    bool local = false;
    for (std::size_t i = 0; i < refs.size();) {
        const PageRef& ref = refs[i];
        if (ref.place == PLACE_STYLE_ATTRIBUTE) {
            std::size_t last = i + 1;
            while (last < refs.size() && refs[last].place == PLACE_STYLE_ATTRIBUTE &&
                   refs[last].attributeStart == ref.attributeStart)
                ++last;
            local = addStyleEdit(c, refs, i, last) || local;
            i = last;
            continue;
        }
        ++i;
        // An applet's class is read against its CODEBASE, which stays.
        if (ref.element == "applet" && ref.attribute == "code")
            continue;
        const std::optional<Mapped> mapped = mapReference(ref.url, c.base, c.lookup);
        if (!mapped)
            continue;
        local = local || mapped->local;
        Edit edit{ref.start, ref.end, {}, false, {}};
        appendForAttribute(edit.text, mapped->url, c.encoding);
        c.edits.push_back(std::move(edit));
    }
    if (local) {
        addRemovals(c, tag, "integrity");
        addRemovals(c, tag, "crossorigin");
    }
    writeEdits(c);
}

// A reference of CSS text, in a STYLE element or a style sheet.
void convertCssRef(void* context, PageRef& ref) {
    Converter& c = *static_cast<Converter*>(context);
    const std::optional<Mapped> mapped = mapReference(ref.url, c.base, c.lookup);
    if (!mapped || ref.start < c.copied)
        return;
    copyTo(c, ref.start);
    appendForCss(c.out, mapped->url);
    c.copied = ref.end;
}

void noRef(void*, PageRef&) {}

// The URL that the page's references are read against: its first BASE HREF,
// found before any is rewritten, since a browser applies it to those before
// it as well.
std::string baseOf(std::string_view page, PageDecoding decoding, const std::string& url) {
    // A BASE tag starts with these bytes in either encoding a page is read
    // in; most pages have none, and are spared the first reading.
    bool mayHoldBase = false;
    for (std::size_t at = page.find('<'); at != std::string_view::npos && !mayHoldBase;
         at = page.find('<', at + 1))
        mayHoldBase = startsWithNoCase(page.substr(at + 1), "base");
    if (!mayHoldBase)
        return url;
    struct Found {
        const std::string& url;
        std::string base;
    } found{url, url};
    const auto onTag = [](void* context, const HtmlStartTag& tag, std::vector<PageRef>& refs) {
        Found& f = *static_cast<Found*>(context);
        if (tag.name != "base" || refs.empty() || refs.front().kind != PAGE_REF_BASE)
            return;
        std::string resolved;
        if (resolveReference(f.url.c_str(), percentEncodeUrl(refs.front().url).c_str(), resolved) ==
            0)
            f.base = resolved;
    };
    readHtmlRefs(page, decoding, HtmlRefSink{&found, onTag, {nullptr, noRef}});
    return found.base;
}

} // namespace

std::string relativeReference(const std::string& from, const std::string& to) {
    auto split = [](std::string_view path) {
        std::vector<std::string_view> parts;
        for (;;) {
            const std::size_t slash = path.find('/');
            parts.push_back(path.substr(0, slash));
            if (slash == std::string_view::npos)
                return parts;
            path.remove_prefix(slash + 1);
        }
    };
    const auto fromParts = split(from);
    const auto toParts = split(to);
    std::size_t common = 0;
    while (common + 1 < fromParts.size() && common + 1 < toParts.size() &&
           fromParts[common] == toParts[common])
        ++common;
    std::string relative;
    for (std::size_t i = common; i + 1 < fromParts.size(); ++i)
        relative += "../";
    for (std::size_t i = common; i < toParts.size(); ++i) {
        for (char c : toParts[i]) {
            if (keptInPath(static_cast<unsigned char>(c)))
                relative += c;
            else
                appendPercentEscape(relative, static_cast<unsigned char>(c));
        }
        if (i + 1 < toParts.size())
            relative += '/';
    }
    // A first segment with a ':' would read as a scheme.
    const std::size_t colon = relative.find(':');
    if (colon != std::string::npos && colon < relative.find('/'))
        relative.insert(0, "./");
    return relative;
}

std::string convertHtml(std::string_view page, const std::string& url,
                        std::string_view contentTypeCharset, const LocalLookup& lookup) {
    const PageDecoding decoding = sniffPageEncoding(page, contentTypeCharset);
    Converter c{page, decoding.encoding, baseOf(page, decoding, url), lookup, {}, 0, {}, {}, {}};
    reserveOutput(c);
    readHtmlRefs(page, decoding, HtmlRefSink{&c, convertTag, {&c, convertCssRef}});
    copyTo(c, page.size());
    return std::move(c.out);
}

std::string convertCss(std::string_view css, const std::string& url, const LocalLookup& lookup) {
    const PageDecoding decoding = sniffCssEncoding(css, {});
    Converter c{css, decoding.encoding, url, lookup, {}, 0, {}, {}, {}};
    reserveOutput(c);
    readCssRefs(css.substr(decoding.textStart), decoding.encoding, decoding.textStart, PageRef{},
                PageRefSink{&c, convertCssRef});
    copyTo(c, css.size());
    return std::move(c.out);
}
