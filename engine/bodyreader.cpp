/*
 * Hands out a reply body piece by piece and stops where its framing ends it. A FramedBody is made
 * by framedBody, passed to framedRead until that returns 0, and then judged by framedBodyWhole.
 * Chunked data is decoded by chunkedDecode in the caller's own buffer.
 */
#include "engine/bodyreader.h"

#include <algorithm>

namespace {

int readChunked(FramedBody& body, LineReader* reader, char* dest, int size) {
    for (;;) {
        if (body.chunks.state == CHUNK_DONE || body.chunks.state == CHUNK_FAILED)
            return 0;
        const int count = readerRead(reader, dest, size);
        if (count <= 0) {
            body.broken = true;
            return 0;
        }
        const ChunkedStep step = chunkedDecode(body.chunks, dest, static_cast<std::size_t>(count));
        // Data decoded ahead of a fault in the same block is still returned; the next call finds
        // CHUNK_FAILED and gives 0.
        if (body.chunks.state == CHUNK_FAILED)
            body.broken = true;
        else if (step.consumed < static_cast<std::size_t>(count))
            body.overrun = true;
        // A block of chunk sizes and line ends alone holds no data: read on.
        if (step.bodyBytes > 0)
            return static_cast<int>(step.bodyBytes);
    }
}

} // namespace

FramedBody framedBody(BodyEnd end, std::int64_t length) {
    FramedBody body{};
    body.end = end;
    body.remaining = end == BODY_LENGTH ? length : 0;
    return body;
}

int framedRead(FramedBody& body, LineReader* reader, char* dest, int size) {
    switch (body.end) {
    case BODY_NONE:
        return 0;
    case BODY_CLOSE:
        return std::max(readerRead(reader, dest, size), 0);
    case BODY_LENGTH: {
        if (body.remaining == 0)
            return 0;
        // With 10 bytes to come and a `size` of 4096 this asks for 10, so bytes behind the body
        // are not handed out as part of it.
        const int count = readerRead(
            reader, dest, static_cast<int>(std::min<std::int64_t>(size, body.remaining)));
        // `remaining` stays above 0 here, so framedBodyWhole reports false for a body cut short.
        if (count <= 0)
            return 0;
        body.remaining -= count;
        return count;
    }
    case BODY_CHUNKED:
        return readChunked(body, reader, dest, size);
    }
    return 0;
}

bool framedBodyWhole(const FramedBody& body, const LineReader* reader) {
    if (readerPending(reader) > 0)
        return false;
    switch (body.end) {
    case BODY_NONE:
        return true;
    case BODY_LENGTH:
        return body.remaining == 0;
    case BODY_CHUNKED:
        return body.chunks.state == CHUNK_DONE && !body.overrun;
    case BODY_CLOSE:
        return false;
    }
    return false;
}
