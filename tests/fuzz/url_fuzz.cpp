/*
 * Passes each generated input straight to fuzzUrl and returns its result.
 */
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzUrl(data, size);
}
