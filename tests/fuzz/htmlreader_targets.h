// Bodies of the HTML and CSS reader fuzz targets, shared with the
// regression test like those of targets.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "links/cssreader.h"
#include "links/htmlreader.h"
#include "links/htmltokens.h"
#include "tests/fuzz/targets.h"

namespace fuzzdetail {

inline bool isValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        const char32_t c = decodeCharacter(text, at, ENCODING_UTF8, length);
        if (c == 0xFFFD && text.substr(at, 3) != "\xEF\xBF\xBD")
            return false;
        at += length;
    }
    return true;
}

struct TagCheck {
    std::string_view page;
    std::size_t lastEnd;
};

inline void checkTag(void* context, const HtmlStartTag& tag) {
    TagCheck& check = *static_cast<TagCheck*>(context);
    FUZZ_CHECK(tag.start >= check.lastEnd && tag.start < tag.end && tag.end <= check.page.size());
    FUZZ_CHECK(check.page[tag.start] == '<' && check.page[tag.end - 1] == '>');
    check.lastEnd = tag.end;
    for (const HtmlAttribute& attribute : tag.attributes) {
        FUZZ_CHECK(attribute.nameStart > tag.start && attribute.nameStart < attribute.nameEnd);
        FUZZ_CHECK(attribute.nameEnd <= attribute.valueStart);
        FUZZ_CHECK(attribute.valueStart <= attribute.valueEnd && attribute.valueEnd < tag.end);
        FUZZ_CHECK(!attributeName(tag, attribute).empty());
    }
}

inline void checkBody(void* context, const HtmlStartTag& tag, std::size_t start, std::size_t end) {
    TagCheck& check = *static_cast<TagCheck*>(context);
    FUZZ_CHECK(start == tag.end && start <= end && end <= check.page.size());
    check.lastEnd = end;
}

} // namespace fuzzdetail

// The tokenizer and the reader over the input as a page, read once as UTF-8
// and once as windows-1252. Tags come in page order inside the page; every
// reference is UTF-8, and its range holds, decoded on its own, the same URL,
// which is what rewriting a reference in place relies on.
inline int fuzzHtmlReader(const uint8_t* data, size_t size) {
    using namespace fuzzdetail;
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    for (PageEncoding encoding : {ENCODING_UTF8, ENCODING_WINDOWS_1252}) {
        TagCheck check{page, 0};
        readHtmlTags(page, {encoding, 0}, HtmlSink{&check, checkTag, checkBody});

        std::vector<PageRef> refs;
        readHtmlRefs(page, {encoding, 0}, refs);
        std::string again;
        for (const PageRef& ref : refs) {
            FUZZ_CHECK(isValidUtf8(ref.url));
            FUZZ_CHECK(ref.start <= ref.end);
            if (ref.place == PLACE_STYLE_ATTRIBUTE) {
                FUZZ_CHECK(ref.attributeStart <= ref.attributeEnd && ref.attributeEnd <= size);
                continue;
            }
            FUZZ_CHECK(ref.end <= size);
            if (ref.element == "style" || ref.attribute == "code" || ref.end > size)
                continue;
            HtmlAttribute alone{0, 0, ref.start, ref.end, 0, 0};
            decodeAttributeValue(page, alone, encoding, again);
            FUZZ_CHECK(again == ref.url);
        }
    }
    return 0;
}

// The CSS reader over the input as a style sheet: references in order,
// non-empty, UTF-8, their ranges inside the text and apart.
inline int fuzzCssReader(const uint8_t* data, size_t size) {
    using namespace fuzzdetail;
    const std::string_view css(reinterpret_cast<const char*>(data), size);
    const PageDecoding decoding = sniffCssEncoding(css, {});
    std::vector<PageRef> refs;
    PageRef model{};
    readCssRefs(css, decoding.encoding, 0, model, refs);
    std::size_t lastEnd = 0;
    for (const PageRef& ref : refs) {
        FUZZ_CHECK(!ref.url.empty() && isValidUtf8(ref.url));
        FUZZ_CHECK(ref.start >= lastEnd && ref.start <= ref.end && ref.end <= size);
        FUZZ_CHECK(ref.attribute == "url" || ref.attribute == "@import");
        lastEnd = ref.end;
    }
    return 0;
}
