/*
 * Gives libFuzzer inputs to the CONNECT reply scan; only complete replies are checked further.
 */
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/proxyreply_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzProxyReply(data, size);
}
