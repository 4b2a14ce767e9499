// Character references of HTML text: "&amp;", "&#233;", "&#xE9;".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Appends to `out` what the reference at `text[at]` (an "&") stands for, as
// UTF-8, and returns how many bytes it took. A "&" that starts no reference
// is appended alone and takes one byte. In an attribute value a legacy name
// without ";" followed by "=" or a letter or digit is no reference, so that
// query strings such as "?a=1&copy=2" keep their text.
std::size_t appendCharRef(std::string_view text, std::size_t at, bool inAttribute,
                          std::string& out);
