/*
 * Passes each libFuzzer input unchanged to the content decoding checks.
 */
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/contentcoding_target.h"

// libFuzzer links to this exact unmangled name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzContentCoding(data, size);
}
