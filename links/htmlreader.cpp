/*
 * Collects the references of a page from the start tags and text bodies that readHtmlTags reports.
 * An HtmlReader travels as the callback context: onStartTag gathers one tag's references in its
 * `refs` and hands them to the sink with the tag, while onRawText sends the references of STYLE
 * text straight to the sink's textRef. Attribute values are decoded together with a map of
 * offsets, so that a reference holds the decoded URL but the range of its bytes in the page. The
 * buffers are shared by all steps, so a value must be used before the next one is decoded.
 */
#include "links/htmlreader.h"

#include <algorithm>
#include <iterator>

#include "links/cssreader.h"
#include "links/htmltokens.h"
#include "links/srcset.h"
#include "platform/text.h"

namespace {

enum ValueForm { FORM_URL, FORM_SRCSET };

// When the attribute counts: always, for an INPUT of type image, or for a
// LINK whose rel names something the page needs.
enum RuleCondition { WHEN_ALWAYS, WHEN_IMAGE_INPUT, WHEN_NEEDED_LINK };

struct RefRule {
    std::string_view element;
    std::string_view attribute;
    PageRefKind kind;
    ValueForm form;
    RuleCondition condition;
};

// addTagRefs takes the first unbroken run of rows for an element, so a row set apart from its
// element's others would never be reached.
constexpr RefRule REF_RULES[] = {
    {"a", "href", PAGE_REF_LINK, FORM_URL, WHEN_ALWAYS},
    {"area", "href", PAGE_REF_LINK, FORM_URL, WHEN_ALWAYS},
    {"frame", "src", PAGE_REF_LINK, FORM_URL, WHEN_ALWAYS},
    {"iframe", "src", PAGE_REF_LINK, FORM_URL, WHEN_ALWAYS},
    {"img", "src", PAGE_REF_IMAGE, FORM_URL, WHEN_ALWAYS},
    {"img", "srcset", PAGE_REF_IMAGE, FORM_SRCSET, WHEN_ALWAYS},
    {"body", "background", PAGE_REF_IMAGE, FORM_URL, WHEN_ALWAYS},
    {"embed", "src", PAGE_REF_APPLET, FORM_URL, WHEN_ALWAYS},
    {"object", "data", PAGE_REF_APPLET, FORM_URL, WHEN_ALWAYS},
    {"source", "src", PAGE_REF_REQUISITE, FORM_URL, WHEN_ALWAYS},
    {"source", "srcset", PAGE_REF_REQUISITE, FORM_SRCSET, WHEN_ALWAYS},
    {"script", "src", PAGE_REF_REQUISITE, FORM_URL, WHEN_ALWAYS},
    {"video", "poster", PAGE_REF_REQUISITE, FORM_URL, WHEN_ALWAYS},
    {"video", "src", PAGE_REF_REQUISITE, FORM_URL, WHEN_ALWAYS},
    {"audio", "src", PAGE_REF_REQUISITE, FORM_URL, WHEN_ALWAYS},
    {"track", "src", PAGE_REF_REQUISITE, FORM_URL, WHEN_ALWAYS},
    {"input", "src", PAGE_REF_REQUISITE, FORM_URL, WHEN_IMAGE_INPUT},
    {"link", "href", PAGE_REF_REQUISITE, FORM_URL, WHEN_NEEDED_LINK},
};

// Rel tokens of a LINK that the page needs as it stands.
constexpr std::string_view NEEDED_RELS[] = {"stylesheet",       "icon",
                                            "apple-touch-icon", "apple-touch-icon-precomposed",
                                            "manifest",         "modulepreload"};
// Rel tokens that fetch ahead, needed for the kinds of "as" below.
constexpr std::string_view FETCH_AHEAD_RELS[] = {"preload", "prefetch"};
constexpr std::string_view FETCH_AHEAD_KINDS[] = {"style", "script", "font", "image"};

// Compares whole blank-separated tokens without regard to case: "Shortcut ICON" holds "icon",
// while "icons" does not. An empty or blank list holds nothing.
template <std::size_t N> bool hasToken(std::string_view list, const std::string_view (&tokens)[N]) {
    std::size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && isAsciiWhitespace(list[at]))
            ++at;
        std::size_t end = at;
        while (end < list.size() && !isAsciiWhitespace(list[end]))
            ++end;
        for (std::string_view token : tokens) {
            if (end > at && equalsNoCase(list.substr(at, end - at), token))
                return true;
        }
        at = end;
    }
    return false;
}

struct HtmlReader {
    std::string_view page;
    PageEncoding encoding;
    const HtmlRefSink& sink;
    std::vector<PageRef> refs; // of the tag being read
    // Set by the first BASE that has an href; later ones are ignored.
    bool baseSeen;
    // Reused for every value, so that reading allocates only while these grow.
    std::string value;
    // For each byte of `value`, the page position of the character it came from, and one more
    // entry for the value's end.
    std::vector<std::size_t> offsets;
    std::vector<SrcsetCandidate> candidates;
    std::string scratch;
};

// The view points into `scratch` and lasts until the next call. A missing attribute and an empty
// one both give an empty view.
std::string_view valueOf(HtmlReader& r, const HtmlStartTag& tag, std::string_view name) {
    const HtmlAttribute* attribute = findAttribute(tag, name);
    if (attribute == nullptr)
        return {};
    decodeAttributeValue(r.page, *attribute, r.encoding, r.scratch);
    return r.scratch;
}

bool conditionHolds(HtmlReader& r, const HtmlStartTag& tag, RuleCondition condition) {
    if (condition == WHEN_IMAGE_INPUT)
        return equalsNoCase(valueOf(r, tag, "type"), "image");
    if (condition == WHEN_NEEDED_LINK) {
        // Copied, because looking up "as" below overwrites the buffer that valueOf returns a view
        // of.
        const std::string rel(valueOf(r, tag, "rel"));
        if (hasToken(rel, NEEDED_RELS))
            return true;
        // So rel="preload" as="font" counts, and rel="preload" with no "as" does not.
        return hasToken(rel, FETCH_AHEAD_RELS) &&
               hasToken(valueOf(r, tag, "as"), FETCH_AHEAD_KINDS);
    }
    return true;
}

// A reference to the decoded value's bytes [start, end), blanks around it removed.
void addRef(HtmlReader& r, const HtmlStartTag& tag, std::string_view attribute, PageRefKind kind,
            std::size_t start, std::size_t end) {
    // For " a.png " starting at page position 10, the trimmed range is [1, 6) in the value and
    // [11, 16) in the page. A blank value ends with start equal to end and still gives a
    // reference, with an empty URL.
    while (start < end && isAsciiWhitespace(r.value[start]))
        ++start;
    while (end > start && isAsciiWhitespace(r.value[end - 1]))
        --end;
    PageRef ref{};
    ref.kind = kind;
    ref.url = r.value.substr(start, end - start);
    ref.start = r.offsets[start];
    ref.end = r.offsets[end];
    ref.place = PLACE_PAGE;
    ref.element = tag.name;
    ref.attribute = attribute;
    r.refs.push_back(std::move(ref));
}

void addAttributeRefs(HtmlReader& r, const HtmlStartTag& tag, const HtmlAttribute& attribute,
                      const RefRule& rule) {
    decodeAttributeValue(r.page, attribute, r.encoding, r.value, &r.offsets);
    if (rule.form == FORM_URL) {
        addRef(r, tag, rule.attribute, rule.kind, 0, r.value.size());
        return;
    }
    // Candidates are ranges of the decoded value, which addRef turns into page ranges through
    // `offsets`.
    parseSrcset(r.value, r.candidates);
    for (const SrcsetCandidate& candidate : r.candidates)
        addRef(r, tag, rule.attribute, rule.kind, candidate.start, candidate.end);
}

// An applet's class lies in its CODEBASE directory.
void addAppletRef(HtmlReader& r, const HtmlStartTag& tag, const HtmlAttribute& code) {
    const std::string codebase(trimAsciiWhitespace(valueOf(r, tag, "codebase")));
    decodeAttributeValue(r.page, code, r.encoding, r.value, &r.offsets);
    addRef(r, tag, "code", PAGE_REF_APPLET, 0, r.value.size());
    if (codebase.empty())
        return;
    PageRef& ref = r.refs.back();
    // CODEBASE "classes" and CODE "Game.class" give "classes/Game.class". The range stays that of
    // the CODE value, so URL and range do not match here.
    ref.url.insert(0, codebase.back() == '/' ? codebase : codebase + '/');
}

void addStyleRefs(HtmlReader& r, const HtmlStartTag& tag, const HtmlAttribute& attribute) {
    decodeAttributeValue(r.page, attribute, r.encoding, r.value);
    PageRef model{};
    // The CSS read here is the decoded value and no slice of the page, so 0 is passed where
    // onRawText passes a page position; the model carries the attribute's own page range instead.
    model.place = PLACE_STYLE_ATTRIBUTE;
    model.attributeStart = attribute.valueStart;
    model.attributeEnd = attribute.valueEnd;
    model.element = tag.name;
    // The decoded value is UTF-8 already.
    readCssRefs(r.value, ENCODING_UTF8, 0, model, appendingTo(r.refs));
}

void addTagRefs(HtmlReader& r, const HtmlStartTag& tag) {
    if (tag.name == "base") {
        const HtmlAttribute* href = findAttribute(tag, "href");
        // A BASE without href, such as one with just a target, does not use up the first place.
        if (href != nullptr && !r.baseSeen) {
            r.baseSeen = true;
            addAttributeRefs(r, tag, *href, {"base", "href", PAGE_REF_BASE, FORM_URL, WHEN_ALWAYS});
        }
        return;
    }
    // The rules of one element stand together in the table.
    const RefRule* rules = std::begin(REF_RULES);
    // For an element that is not in the table both pointers stop at its end: no rule is tried, but
    // a STYLE attribute is still read.
    while (rules != std::end(REF_RULES) && rules->element != tag.name)
        ++rules;
    const RefRule* rulesEnd = rules;
    while (rulesEnd != std::end(REF_RULES) && rulesEnd->element == tag.name)
        ++rulesEnd;
    // Going by the tag's attributes rather than by the rules keeps the references in page order.
    for (const HtmlAttribute& attribute : tag.attributes) {
        const std::string_view name = attributeName(tag, attribute);
        if (name == "style") {
            addStyleRefs(r, tag, attribute);
            continue;
        }
        if (name == "code" && tag.name == "applet") {
            addAppletRef(r, tag, attribute);
            continue;
        }
        for (const RefRule* rule = rules; rule != rulesEnd; ++rule) {
            if (rule->attribute == name && conditionHolds(r, tag, rule->condition)) {
                addAttributeRefs(r, tag, attribute, *rule);
                break;
            }
        }
    }
}

void onStartTag(void* context, const HtmlStartTag& tag) {
    HtmlReader& r = *static_cast<HtmlReader*>(context);
    // The sink may have moved the last tag's references out, so the list is emptied before it is
    // filled again. The sink is called even when the tag has none.
    r.refs.clear();
    addTagRefs(r, tag);
    r.sink.tagRefs(r.sink.context, tag, r.refs);
}

void onRawText(void* context, const HtmlStartTag& tag, std::size_t start, std::size_t end) {
    if (tag.name != "style")
        return;
    HtmlReader& r = *static_cast<HtmlReader*>(context);
    PageRef model{};
    model.place = PLACE_PAGE;
    model.element = "style";
    // The text's start is passed along because the CSS is a slice that begins there in the page.
    readCssRefs(r.page.substr(start, end - start), r.encoding, start, model, r.sink.textRef);
}

void appendTagRefs(void* context, const HtmlStartTag&, std::vector<PageRef>& refs) {
    auto& out = *static_cast<std::vector<PageRef>*>(context);
    std::move(refs.begin(), refs.end(), std::back_inserter(out));
}

} // namespace

void readHtmlRefs(std::string_view page, PageDecoding decoding, std::vector<PageRef>& refs) {
    // Both callbacks append to the same list, which keeps the references of tags and of STYLE text
    // in page order.
    readHtmlRefs(page, decoding, HtmlRefSink{&refs, appendTagRefs, appendingTo(refs)});
}

void readHtmlRefs(std::string_view page, PageDecoding decoding, const HtmlRefSink& sink) {
    // The reader keeps a reference to `sink` and `tags` a pointer to the reader, so all three must
    // outlive the readHtmlTags call.
    HtmlReader reader{page, decoding.encoding, sink, {}, false, {}, {}, {}, {}};
    HtmlSink tags{&reader, onStartTag, onRawText};
    readHtmlTags(page, decoding, tags);
}

void readPageRefs(std::string_view page, std::string_view contentTypeCharset,
                  std::vector<PageRef>& refs) {
    readHtmlRefs(page, sniffPageEncoding(page, contentTypeCharset), refs);
}
