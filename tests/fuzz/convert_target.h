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

namespace fuzzdetail {

inline std::size_t countPageRefs(std::string_view page) {
    std::vector<PageRef> refs;
    readPageRefs(page, {}, refs);
    std::size_t count = 0;
    for (const PageRef& ref : refs)
        count += ref.kind != PAGE_REF_BASE;
    return count;
}

} // namespace fuzzdetail

// The input converted as a page and as a style sheet, every URL with an "a"
// in it taken for stored. Rewriting never breaks what holds a reference: the
// converted page has as many references (BASE aside) as the input, and a
// converted style sheet as many as the input.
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

    const std::string css = convertCss(input, "http://h/a/s.css", lookup);
    std::vector<PageRef> before;
    std::vector<PageRef> after;
    readCssRefs(input, sniffCssEncoding(input, {}).encoding, 0, PageRef{}, before);
    readCssRefs(css, sniffCssEncoding(css, {}).encoding, 0, PageRef{}, after);
    FUZZ_CHECK(before.size() == after.size());
    return 0;
}
