// The validators target: a server's Content-Range and entity tag, read as a
// request would carry them back. A range read is one that a kept body of
// known length can be gone on with; an If-Range is never a weak tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/validators.h"
#include "tests/fuzz/targets.h"

// Lines: the Content-Range, the entity tag, the Last-Modified, the Date.
inline int fuzzValidators(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string lines[4];
    for (std::string& line : lines) {
        const std::size_t end = text.find('\n');
        line = std::string(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    if (const auto range = parseContentRange(lines[0]))
        FUZZ_CHECK(range->first >= 0 && range->first <= range->last &&
                   range->last < range->complete);
    const std::string ifRange = ifRangeValidator(lines[1], lines[2], lines[3]);
    FUZZ_CHECK(ifRange.empty() || safeHeaderValue(ifRange));
    FUZZ_CHECK(ifRange.empty() || !weakEntityTag(ifRange));
    return 0;
}
