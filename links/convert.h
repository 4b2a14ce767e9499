// Link conversion: the bytes of one stored page or style sheet rewritten so
// that a browser opening it from disk finds the stored copies. References are
// read with the HTML and CSS readers; a reference to an item that is stored
// becomes a relative local path, one to an item that is not an absolute URL
// to its server. The walk over a job's stored pages is crawl/convertwalk.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The local reference (relative to the page, percent-encoded, without a
// fragment) of the stored item of an absolute URL without fragment; none when
// the item is not stored.
using LocalLookup = std::function<std::optional<std::string>(const std::string& url)>;

// The converted bytes of a page or a style sheet stored for `url`.
// `contentTypeCharset` is the charset label of the reply, if known.
std::string convertHtml(std::string_view page, const std::string& url,
                        std::string_view contentTypeCharset, const LocalLookup& lookup);
std::string convertCss(std::string_view css, const std::string& url, const LocalLookup& lookup);

// The reference from the file `from` to the file `to` (both under the same
// data directory), each name percent-encoded so that a file:// URL finds it.
std::string relativeReference(const std::string& from, const std::string& to);
