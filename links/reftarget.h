// What a reference read from a page names: the one resolution of both page
// readers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum RefTarget {
    TARGET_URL,      // an http or https URL to fetch
    TARGET_SELF,     // empty or only a fragment: the page itself
    TARGET_NOT_WEB,  // of another scheme, or malformed
    TARGET_TOO_LONG, // `width` characters or more
};

// Resolves `ref`, as the page writes it once its character references are
// decoded, against `base` by RFC 3986, percent-encoded as a browser encodes
// it. `out` holds the result without its fragment, so that a refusal can
// name it; empty for TARGET_SELF.
RefTarget resolveRefTarget(const char* base, std::string_view ref, std::size_t width,
                           std::string& out);
