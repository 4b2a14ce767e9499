// The chunked-coding target: any bytes decode without overrun, and the result
// does not depend on where the receives split the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/chunked.h"
#include "tests/fuzz/targets.h"

namespace fuzzdetail {

struct ChunkedRun {
    std::string body;
    ChunkedState state;
    std::size_t consumed;
};

inline ChunkedRun decodeSplit(const std::string& wire, std::size_t pieceSize) {
    ChunkedDecoder decoder;
    ChunkedRun run{"", CHUNK_SIZE, 0};
    for (std::size_t start = 0; start < wire.size(); start += pieceSize) {
        std::string piece = wire.substr(start, pieceSize);
        const ChunkedStep step = chunkedDecode(decoder, piece.data(), piece.size());
        FUZZ_CHECK(step.consumed <= piece.size() && step.bodyBytes <= step.consumed);
        run.body.append(piece.data(), step.bodyBytes);
        run.consumed += step.consumed;
        if (step.consumed < piece.size()) {
            FUZZ_CHECK(decoder.state == CHUNK_DONE || decoder.state == CHUNK_FAILED);
            break;
        }
    }
    run.state = decoder.state;
    return run;
}

} // namespace fuzzdetail

// The first byte chooses the size of the pieces; the rest is the wire.
inline int fuzzChunked(const uint8_t* data, size_t size) {
    using namespace fuzzdetail;
    if (size == 0)
        return 0;
    const std::string wire(reinterpret_cast<const char*>(data) + 1, size - 1);
    const ChunkedRun whole = decodeSplit(wire, wire.size() + 1);
    const ChunkedRun split = decodeSplit(wire, 1 + data[0] % 16);
    FUZZ_CHECK(whole.state == split.state);
    FUZZ_CHECK(whole.consumed == split.consumed);
    FUZZ_CHECK(whole.body == split.body);
    FUZZ_CHECK(whole.body.size() <= wire.size());
    return 0;
}
