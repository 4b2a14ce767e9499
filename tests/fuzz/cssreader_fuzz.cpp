/*
 * Hands each libFuzzer input to the CSS reader checks, which trap on a violated property.
 */
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/htmlreader_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzCssReader(data, size);
}
