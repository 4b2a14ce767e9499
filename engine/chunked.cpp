/*
 * Turns a chunked body into its plain bytes within the buffer it came in. chunkedDecode moves
 * chunk data in runs and gives the bytes around it, one at a time, to step, a state machine that
 * remembers everything in the ChunkedDecoder. A block may therefore end at any byte, and the next
 * call goes on from there. Within a chunk, `remaining` first collects the size from the digits and
 * then counts the data down.
 */
#include "engine/chunked.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace {

// Sizes past this are no body a disk could hold; checked before each digit,
// so the value never overflows while it is read.
constexpr std::uint64_t MAX_CHUNK_SIZE = std::uint64_t{1} << 60;

ChunkedState fail(ChunkedDecoder& decoder) {
    decoder.state = CHUNK_FAILED;
    return CHUNK_FAILED;
}

// The size line is over: data follows, or the trailer after the last chunk.
void endSizeLine(ChunkedDecoder& decoder) {
    decoder.lineBytes = 0;
    // `remaining` still holds the size just read, so a size of 0 marks the last chunk and leads to
    // the trailer instead of data.
    decoder.lastChunk = decoder.remaining == 0;
    decoder.state = decoder.lastChunk ? CHUNK_TRAILER : CHUNK_DATA;
}

// One byte of everything but chunk data.
void step(ChunkedDecoder& decoder, char c) {
    switch (decoder.state) {
    case CHUNK_SIZE: {
        const int digit = hexValue(c);
        if (digit >= 0) {
            if (decoder.remaining > MAX_CHUNK_SIZE / 16 ||
                ++decoder.lineBytes > CHUNKED_LINE_LIMIT) {
                fail(decoder);
                return;
            }
            // For "1A" the value goes from 0 to 1 and then to 1 * 16 + 10 = 26.
            decoder.remaining = decoder.remaining * 16 + static_cast<unsigned>(digit);
            decoder.sawDigit = true;
            return;
        }
        if (!decoder.sawDigit)
            fail(decoder);
        else if (c == ';' || c == ' ' || c == '\t')
            decoder.state = CHUNK_EXTENSION;
        else if (c == '\r')
            decoder.state = CHUNK_SIZE_LF;
        else if (c == '\n')
            endSizeLine(decoder);
        else
            fail(decoder);
        return;
    }
    case CHUNK_EXTENSION:
        if (c == '\r')
            decoder.state = CHUNK_SIZE_LF;
        else if (c == '\n')
            endSizeLine(decoder);
        else if (++decoder.lineBytes > CHUNKED_LINE_LIMIT)
            fail(decoder);
        return;
    case CHUNK_SIZE_LF:
        if (c == '\n')
            endSizeLine(decoder);
        else
            fail(decoder);
        return;
    // A fresh decoder after the line end clears the digit flag and the line count, which the next
    // size line needs at their start values.
    case CHUNK_DATA_CR:
        if (c == '\r')
            decoder.state = CHUNK_DATA_LF;
        else if (c == '\n')
            decoder = ChunkedDecoder{};
        else
            fail(decoder);
        return;
    case CHUNK_DATA_LF:
        if (c == '\n')
            decoder = ChunkedDecoder{};
        else
            fail(decoder);
        return;
    case CHUNK_TRAILER:
        if (c == '\r')
            decoder.state = CHUNK_FINAL_LF;
        else if (c == '\n')
            decoder.state = CHUNK_DONE;
        else
            decoder.state = CHUNK_TRAILER_LINE;
        // The first byte of a trailer line is counted here, the others in CHUNK_TRAILER_LINE; the
        // total runs on over all trailer lines.
        if (decoder.state == CHUNK_TRAILER_LINE && ++decoder.trailerBytes > CHUNKED_TRAILER_LIMIT)
            fail(decoder);
        return;
    case CHUNK_TRAILER_LINE:
        if (c == '\r')
            decoder.state = CHUNK_TRAILER_LF;
        else if (c == '\n')
            decoder.state = CHUNK_TRAILER;
        else if (++decoder.trailerBytes > CHUNKED_TRAILER_LIMIT)
            fail(decoder);
        return;
    case CHUNK_TRAILER_LF:
        if (c == '\n')
            decoder.state = CHUNK_TRAILER;
        else
            fail(decoder);
        return;
    case CHUNK_FINAL_LF:
        if (c == '\n')
            decoder.state = CHUNK_DONE;
        else
            fail(decoder);
        return;
    case CHUNK_DATA:
    case CHUNK_DONE:
    case CHUNK_FAILED:
        return;
    }
}

} // namespace

ChunkedStep chunkedDecode(ChunkedDecoder& decoder, char* data, std::size_t size) {
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < size && decoder.state != CHUNK_DONE && decoder.state != CHUNK_FAILED) {
        if (decoder.state != CHUNK_DATA) {
            step(decoder, data[in++]);
            continue;
        }
        const std::size_t run =
            static_cast<std::size_t>(std::min<std::uint64_t>(decoder.remaining, size - in));
        // `out` never passes `in`, but the ranges can overlap: in "4\r\nWiki\r\n" four bytes move
        // from offset 3 to 0, which memcpy may not do.
        std::memmove(data + out, data + in, run);
        in += run;
        out += run;
        decoder.remaining -= run;
        if (decoder.remaining == 0)
            decoder.state = CHUNK_DATA_CR;
    }
    return ChunkedStep{in, out};
}
