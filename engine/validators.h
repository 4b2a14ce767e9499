// What tells one version of an item from another (its entity tag, its
// Last-Modified), as a request carries it back to the server: in
// If-None-Match, and in If-Range to ask for the rest of a kept body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ReplyHeader;

// A text a server sent that may go back into a request's header: no CR, LF
// or NUL, which would end the line or the header early.
bool safeHeaderValue(std::string_view value);
// An entity tag as a reply gives it: a quoted text, weak with W/ before it.
bool validEntityTag(std::string_view etag);
bool weakEntityTag(std::string_view etag);
// The If-Range of a request for the rest of a body that came with these
// validators: its strong entity tag, else its Last-Modified when that lies at
// least a second before the reply's Date (a version changed within the second
// it was served in would carry the same date). Empty when neither serves.
std::string ifRangeValidator(const std::string& etag, const std::string& lastModified,
                             const std::string& date);

// The bytes a 206 carries, from its Content-Range "bytes first-last/complete".
struct ContentRange {
    std::int64_t first;
    std::int64_t last;
    std::int64_t complete;
};
// None when the text is no byte range of a whole of known length.
std::optional<ContentRange> parseContentRange(std::string_view text);
