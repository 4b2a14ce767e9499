// The image candidates of a srcset attribute, by the HTML standard's parser.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

struct SrcsetCandidate {
    // The URL's range in the attribute's decoded value.
    std::size_t start;
    std::size_t end;
};

// Candidates whose descriptors are invalid ("2q", "1x 2x", a height without a
// width) are dropped, as a browser drops them.
void parseSrcset(std::string_view value, std::vector<SrcsetCandidate>& candidates);
