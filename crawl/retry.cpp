/*
 * Decides from how an attempt ended whether to try again and after what wait: a reset needs none,
 * and a 429 or 503 follows the server's own Retry-After, or else a fixed table.
 */
#include "crawl/retry.h"

#include <algorithm>
#include <array>

#include "core/httpdate.h"
#include "engine/replyheader.h"
#include "platform/text.h"

namespace {

// The waits before the first, the second and every later retry of a busy
// server that does not say how long it wants.
constexpr std::array<std::chrono::seconds, 3> BUSY_BACKOFF = {
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};

} // namespace

std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value, std::time_t now) {
    value = trimAsciiWhitespace(value);
    // Without this test an empty value would count as all digits and ask for no wait.
    if (value.empty())
        return std::nullopt;
    if (std::all_of(value.begin(), value.end(), isAsciiDigit)) {
        std::int64_t seconds = 0;
        // Held to the cap at each digit, so no length overflows: "300" goes 3, 30, 120.
        for (char c : value)
            seconds = std::min<std::int64_t>(seconds * 10 + (c - '0'), RETRY_AFTER_CAP.count());
        return std::chrono::seconds(seconds);
    }
    const std::optional<std::int64_t> when = parseHttpDate(value);
    if (!when)
        return std::nullopt;
    const std::int64_t left = *when - static_cast<std::int64_t>(now);
    // A date already past gives 0, not a negative wait.
    return std::chrono::seconds(std::clamp<std::int64_t>(left, 0, RETRY_AFTER_CAP.count()));
}

std::optional<std::chrono::milliseconds> retryWait(FetchFailure failure, const ReplyHeader* reply,
                                                   std::uint32_t retry, std::time_t now) {
    if (failure == FETCH_RESET)
        return std::chrono::milliseconds(0);
    if (failure != FETCH_NO_FAILURE || reply == nullptr ||
        (reply->status != 429 && reply->status != 503))
        return std::nullopt;
    if (const auto asked = retryAfterDelay(reply->retryAfter, now))
        return *asked;
    // `retry` must be at least 1: 1 waits 1 s, 2 waits 2 s, 3 or more 4 s.
    return BUSY_BACKOFF[std::min<std::size_t>(retry, BUSY_BACKOFF.size()) - 1];
}
