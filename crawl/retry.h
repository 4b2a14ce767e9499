// When an item's attempt is worth another, and how long to wait before it: a
// connection that broke goes again at once, a server that says it is busy
// (429, 503) is asked again after the time it names.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

#include "engine/fetchrecord.h"

struct ReplyHeader;

// A Retry-After asks for at most this long.
constexpr std::chrono::seconds RETRY_AFTER_CAP{120};

// The wait before retry number `retry` (1 for the first) of an attempt that
// ended with `failure` and, when there was one to act on, `reply`, at `now`;
// none when the attempt is not worth another.
std::optional<std::chrono::milliseconds> retryWait(FetchFailure failure, const ReplyHeader* reply,
                                                   std::uint32_t retry, std::time_t now);
// The wait a Retry-After value asks for at `now`: delta-seconds or an
// HTTP-date, held to RETRY_AFTER_CAP; none when the value is neither.
std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value, std::time_t now);
