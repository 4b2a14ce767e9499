/*
 * Hands each input from libFuzzer to fuzzChunked and returns its result.
 */
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/chunked_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzChunked(data, size);
}
