/*
 * Passes libFuzzer's bytes unchanged to fuzzValidators, which splits them into four lines.
 */
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/validators_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzValidators(data, size);
}
