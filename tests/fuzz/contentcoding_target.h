// The content decoder's target: any bytes, as any coding or stack of two,
// in pieces of any size, decode without overrun, never past the ceiling, and
// what decodes whole decodes the same in pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/contentcoding.h"
#include "tests/fuzz/targets.h"

namespace fuzzdetail {

// Small enough for many runs a second, with the expansion rule in force.
constexpr DecodeCeiling FUZZ_CEILING{1 << 20, 64 * 1024, 200};

struct DecodeRun {
    DecodeStatus status;
    std::string body;
};

inline DecodeRun decodePieces(const ContentCodings& codings, const std::string& coded,
                              std::size_t piece, std::size_t cap) {
    ContentDecoder decoder;
    FUZZ_CHECK(contentDecoderStart(decoder, codings, FUZZ_CEILING));
    MemoryBody memory{};
    memory.cap = cap;
    DecodeStatus status = DECODE_MORE;
    for (std::size_t at = 0; at < coded.size() && status == DECODE_MORE; at += piece) {
        const std::size_t count = std::min(piece, coded.size() - at);
        status = contentDecode(decoder, coded.data() + at, count, memoryBodySink(memory));
        // Never past the ceiling, whose expansion rule counts what came so far.
        const std::uint64_t byRatio = FUZZ_CEILING.ratio * decoder.coded;
        FUZZ_CHECK(decoder.decoded <= FUZZ_CEILING.limit);
        FUZZ_CHECK(decoder.decoded <= std::max(FUZZ_CEILING.freeBytes, byRatio));
        FUZZ_CHECK(decoder.decoded == memory.text.size() && memory.text.size() <= cap);
    }
    if (status == DECODE_MORE)
        status = contentDecodeFinish(decoder);
    FUZZ_CHECK(status != DECODE_MORE);
    if (status != DECODE_DONE && status != DECODE_STOPPED)
        FUZZ_CHECK(failedCoding(decoder) == codings.applied[decoder.failed]);
    return {status, memory.text};
}

} // namespace fuzzdetail

// The first byte chooses the codings (two bits each, and whether they are
// stacked), the second the size of the pieces and the third the sink's cap;
// the rest is the coded body.
inline int fuzzContentCoding(const uint8_t* data, size_t size) {
    using namespace fuzzdetail;
    if (size < 3)
        return 0;
    ContentCodings codings{};
    codings.count = (data[0] & 0x10) != 0 ? 2 : 1;
    codings.applied[0] = static_cast<ContentCoding>(data[0] & 0x03);
    codings.applied[1] = static_cast<ContentCoding>((data[0] >> 2) & 0x03);
    const std::size_t piece = 1 + static_cast<std::size_t>(data[1]) * 17 % 4096;
    const std::size_t cap = data[2] == 0 ? std::string::npos : std::size_t{data[2]} * 4096;
    const std::string coded(reinterpret_cast<const char*>(data) + 3, size - 3);
    const DecodeRun whole = decodePieces(codings, coded, coded.size() + 1, cap);
    const DecodeRun split = decodePieces(codings, coded, piece, cap);
    // Where the ceiling or the sink stops a run depends on the pieces.
    const auto stopped = [](DecodeStatus status) {
        return status == DECODE_TOO_LARGE || status == DECODE_STOPPED;
    };
    if (!stopped(whole.status) && !stopped(split.status)) {
        FUZZ_CHECK(whole.status == split.status);
        if (whole.status == DECODE_DONE)
            FUZZ_CHECK(whole.body == split.body);
    }
    return 0;
}
