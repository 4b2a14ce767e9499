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

enum RefContext {
    CONTEXT_ATTRIBUTE, // an HTML attribute value as it stands in the page
    CONTEXT_CSS,       // a url() or @import of CSS text
};

// The characters CSS reads inside an unquoted url() or a string: escaped, so
// that the new URL fits wherever the old one stood.
std::string forCss(const std::string& url) {
    std::string out;
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || std::strchr("()'\"\\", c) != nullptr)
            appendPercentEscape(out, byte);
        else
            out += c;
    }
    return out;
}

// An attribute value's text: the characters that end a value or start a
// reference written as references; for a windows-1252 page every character
// beyond ASCII as well, since the text is UTF-8.
std::string forAttribute(std::string_view text, PageEncoding encoding) {
    std::string out;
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
    return out;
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

struct Edit {
    std::size_t start;
    std::size_t end;
    std::string text;
};

std::string applyEdits(std::string_view text, std::vector<Edit>& edits) {
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.start < b.start; });
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t at = 0;
    for (const Edit& edit : edits) {
        if (edit.start < at || edit.end > text.size())
            continue; // overlaps one already made
        out.append(text.substr(at, edit.start - at)).append(edit.text);
        at = edit.end;
    }
    out.append(text.substr(at));
    return out;
}

// An attribute's bytes, from the blanks before its name to its closing quote.
Edit removeAttribute(std::string_view page, const HtmlAttribute& attribute) {
    std::size_t start = attribute.nameStart;
    while (start > 0 && isAsciiWhitespace(page[start - 1]))
        --start;
    std::size_t end = std::max(attribute.nameEnd, attribute.valueEnd);
    if (attribute.valueStart > 0 && attribute.valueEnd < page.size() &&
        (page[attribute.valueStart - 1] == '"' || page[attribute.valueStart - 1] == '\'') &&
        page[attribute.valueEnd] == page[attribute.valueStart - 1])
        ++end;
    // What follows without a blank (`href="x"next=1`) would otherwise join
    // the tag's name or the attribute before.
    const bool joins =
        end < page.size() && !isAsciiWhitespace(page[end]) && page[end] != '>' && page[end] != '/';
    return {start, end, joins ? " " : ""};
}

// What the tags say beyond their references: the BASE HREF that is applied
// and then removed, and the integrity checks and CORS modes that a rewritten
// reference must lose (a local copy is fetched without CORS, and a converted
// style sheet no longer matches its hash).
struct TagNotes {
    std::string_view page;
    std::vector<Edit> baseRemoval;
    struct Checked {
        std::size_t start;
        std::size_t end;
        std::vector<Edit> removals;
    };
    std::vector<Checked> checked;
    // Every LINK's HREF: the reader yields only those the page needs to be
    // shown, yet a browser follows the others (next, prev, index) as links.
    std::vector<HtmlAttribute> linkHrefs;
};

void noteTag(void* context, const HtmlStartTag& tag) {
    TagNotes& notes = *static_cast<TagNotes*>(context);
    if (tag.name == "base") {
        const HtmlAttribute* href = findAttribute(tag, "href");
        if (href != nullptr && notes.baseRemoval.empty())
            notes.baseRemoval.push_back(removeAttribute(notes.page, *href));
        return;
    }
    if (tag.name == "link") {
        if (const HtmlAttribute* href = findAttribute(tag, "href"))
            notes.linkHrefs.push_back(*href);
    }
    TagNotes::Checked checked{tag.start, tag.end, {}};
    for (std::string_view name : {"integrity", "crossorigin"}) {
        if (const HtmlAttribute* attribute = findAttribute(tag, name))
            checked.removals.push_back(removeAttribute(notes.page, *attribute));
    }
    if (!checked.removals.empty())
        notes.checked.push_back(std::move(checked));
}

void ignoreRawText(void*, const HtmlStartTag&, std::size_t, std::size_t) {}

// The new text of a style attribute's decoded value, its references replaced.
struct StyleAttribute {
    std::size_t start; // the value's range in the page
    std::size_t end;
    std::vector<Edit> edits; // in the decoded value
    std::string value;
};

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
    std::vector<PageRef> refs;
    readHtmlRefs(page, decoding, refs);
    TagNotes notes{page, {}, {}, {}};
    readHtmlTags(page, decoding, HtmlSink{&notes, noteTag, ignoreRawText});

    std::string base = url;
    for (const PageRef& ref : refs) {
        if (ref.kind == PAGE_REF_BASE) {
            std::string resolved;
            if (resolveReference(url.c_str(), percentEncodeUrl(ref.url).c_str(), resolved) == 0)
                base = resolved;
        }
    }
    // The LINKs the reader passed over, as references of their own.
    for (const HtmlAttribute& href : notes.linkHrefs) {
        const bool read = std::any_of(refs.begin(), refs.end(), [&](const PageRef& ref) {
            return ref.place == PLACE_PAGE && ref.start >= href.valueStart &&
                   ref.end <= href.valueEnd && ref.element == "link";
        });
        if (read)
            continue;
        PageRef ref{};
        ref.kind = PAGE_REF_LINK;
        ref.place = PLACE_PAGE;
        ref.element = "link";
        ref.attribute = "href";
        decodeAttributeValue(page, href, decoding.encoding, ref.url);
        ref.start = href.valueStart;
        ref.end = href.valueEnd;
        refs.push_back(std::move(ref));
    }
    std::vector<Edit> edits = notes.baseRemoval;
    std::vector<StyleAttribute> styles;
    std::vector<std::size_t> localRefs;
    for (const PageRef& ref : refs) {
        // An applet's class is read against its CODEBASE, which stays.
        if (ref.kind == PAGE_REF_BASE || (ref.element == "applet" && ref.attribute == "code"))
            continue;
        const std::optional<Mapped> mapped = mapReference(ref.url, base, lookup);
        if (!mapped)
            continue;
        if (ref.place == PLACE_STYLE_ATTRIBUTE) {
            if (styles.empty() || styles.back().start != ref.attributeStart) {
                StyleAttribute style{ref.attributeStart, ref.attributeEnd, {}, {}};
                HtmlAttribute attribute{};
                attribute.valueStart = ref.attributeStart;
                attribute.valueEnd = ref.attributeEnd;
                decodeAttributeValue(page, attribute, decoding.encoding, style.value);
                styles.push_back(std::move(style));
            }
            StyleAttribute& style = styles.back();
            std::string text = forCss(mapped->url);
            if (style.value.compare(ref.start, ref.end - ref.start, text) != 0)
                style.edits.push_back({ref.start, ref.end, std::move(text)});
        } else {
            const bool css = ref.element == "style";
            std::string text =
                css ? forCss(mapped->url) : forAttribute(mapped->url, decoding.encoding);
            if (page.substr(ref.start, ref.end - ref.start) != text)
                edits.push_back({ref.start, ref.end, std::move(text)});
        }
        if (mapped->local)
            localRefs.push_back(ref.place == PLACE_STYLE_ATTRIBUTE ? ref.attributeStart
                                                                   : ref.start);
    }
    for (StyleAttribute& style : styles) {
        if (style.edits.empty())
            continue;
        std::string text = forAttribute(applyEdits(style.value, style.edits), decoding.encoding);
        // An unquoted value may now hold what ends one.
        const bool quoted =
            style.start > 0 && (page[style.start - 1] == '"' || page[style.start - 1] == '\'');
        edits.push_back({style.start, style.end, quoted ? text : "\"" + text + "\""});
    }
    for (const TagNotes::Checked& tag : notes.checked) {
        const bool rewritten = std::any_of(localRefs.begin(), localRefs.end(), [&](std::size_t at) {
            return at >= tag.start && at < tag.end;
        });
        if (rewritten)
            edits.insert(edits.end(), tag.removals.begin(), tag.removals.end());
    }
    return applyEdits(page, edits);
}

std::string convertCss(std::string_view css, const std::string& url, const LocalLookup& lookup) {
    const PageDecoding decoding = sniffCssEncoding(css, {});
    std::vector<PageRef> refs;
    readCssRefs(css.substr(decoding.textStart), decoding.encoding, decoding.textStart, PageRef{},
                refs);
    std::vector<Edit> edits;
    for (const PageRef& ref : refs) {
        if (const std::optional<Mapped> mapped = mapReference(ref.url, url, lookup)) {
            std::string text = forCss(mapped->url);
            if (css.substr(ref.start, ref.end - ref.start) != text)
                edits.push_back({ref.start, ref.end, std::move(text)});
        }
    }
    return applyEdits(css, edits);
}
