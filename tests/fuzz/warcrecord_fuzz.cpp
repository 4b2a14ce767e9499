/*
 * Passes libFuzzer's bytes unchanged to fuzzWarcRecord, which returns early on empty input.
 */
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/warcrecord_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzWarcRecord(data, size);
}
