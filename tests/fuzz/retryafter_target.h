// The Retry-After target: any value asks for no wait, or for one within the cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/httpdate.h"
#include "crawl/retry.h"
#include "tests/fuzz/targets.h"

// The first line is the value; the clock is at the epoch and at 2^31 seconds.
inline int fuzzRetryAfter(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view value = text.substr(0, text.find('\n'));
    for (const std::time_t now : {std::time_t{0}, std::time_t{2147483648}}) {
        const auto delay = retryAfterDelay(value, now);
        FUZZ_CHECK(!delay || (delay->count() >= 0 && *delay <= RETRY_AFTER_CAP));
    }
    parseHttpDate(value);
    return 0;
}
