// The body of the link conversion fuzz target, shared with the regression test
// like those of targets.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "links/convert.h"
#include "links/cssreader.h"
#include "links/htmlreader.h"
#include "tests/fuzz/targets.h"
#include "tests/support/start_tags.h"

namespace fuzzdetail {

inline std::size_t countPageRefs(std::string_view page) {
    std::vector<PageRef> refs;
    readPageRefs(page, {}, refs);
    std::size_t count = 0;
    for (const PageRef& ref : refs)
        count += ref.kind != PAGE_REF_BASE;
    return count;
}

// The tags as a check of a rewrite compares them: without the attributes
// that conversion removes, and without the values of those it may rewrite.
inline std::vector<StartTag> comparableTags(std::string_view page, PageDecoding decoding) {
    std::vector<StartTag> tags = startTagsOf(page, decoding);
    for (StartTag& tag : tags) {
        std::erase_if(tag.attributes, [&](const TagAttribute& attribute) {
            return attribute.name == "integrity" || attribute.name == "crossorigin" ||
                   (tag.name == "base" && attribute.name == "href");
        });
        for (TagAttribute& attribute : tag.attributes) {
            for (std::string_view name :
                 {"href", "src", "srcset", "background", "data", "poster", "style"}) {
                if (attribute.name == name)
                    attribute.value.clear();
            }
        }
    }
    return tags;
}

} // namespace fuzzdetail

// The input converted as a page and as a style sheet, every URL with an "a"
// in it taken for stored. Rewriting never breaks what holds a reference: the
// converted page has as many references (BASE aside) as the input, and a
// converted style sheet as many as the input. Nor does it change what it
// leaves: the page's start tags are the same, with the same attributes and
// values but those it removes or rewrites.
inline int fuzzConvert(const uint8_t* data, size_t size) {
    using namespace fuzzdetail;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const LocalLookup lookup = [](const std::string& url) -> std::optional<std::string> {
        if (url.find('a', 7) == std::string::npos)
            return std::nullopt;
        return relativeReference("D/h/a/p.html", "D/h/" + url.substr(url.size() / 2));
    };
    const std::string page = convertHtml(input, "http://h/a/p.html", {}, lookup);
    FUZZ_CHECK(countPageRefs(page) == countPageRefs(input));
    // Read in the input's encoding: a meta charset that rewrites move past
    // the prescan's reach would read the rest otherwise.
    const PageDecoding decoding = sniffPageEncoding(input, {});
    FUZZ_CHECK(comparableTags(page, decoding) == comparableTags(input, decoding));

    const std::string css = convertCss(input, "http://h/a/s.css", lookup);
    std::vector<PageRef> before;
    std::vector<PageRef> after;
    readCssRefs(input, sniffCssEncoding(input, {}).encoding, 0, PageRef{}, before);
    readCssRefs(css, sniffCssEncoding(css, {}).encoding, 0, PageRef{}, after);
    FUZZ_CHECK(before.size() == after.size());
    return 0;
}
