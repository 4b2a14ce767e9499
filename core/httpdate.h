// The dates of HTTP headers (Date, Last-Modified, Retry-After), read as
// seconds since the epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The seconds since the epoch of an HTTP-date in any of its three forms (IMF
// fixdate, the obsolete RFC 850 form and asctime's); none when `text` is none
// of them.
std::optional<std::int64_t> parseHttpDate(std::string_view text);
