// The body of a reply read by its framing: to the close of the connection, a
// Content-Length, or the end of the chunked coding (decoded on the way).
#pragma once

#include <cstdint>

#include "engine/chunked.h"
#include "engine/framing.h"
#include "engine/linereader.h"

struct FramedBody {
    BodyEnd end;
    std::int64_t remaining; // BODY_LENGTH: bytes still to come
    ChunkedDecoder chunks;
    bool broken;  // the chunked coding cannot be parsed, or the data ended inside it
    bool overrun; // bytes came after the end of the body
};

FramedBody framedBody(BodyEnd end, std::int64_t length);
// Up to `size` bytes of the body into `dest`: their count; 0 at the end of
// the body, or when the data has ended or failed first (the reader and
// `broken` say which).
int framedRead(FramedBody& body, LineReader* reader, char* dest, int size);
// The body has been read to its end and no byte came after it, so the
// connection is ready for the next reply.
bool framedBodyWhole(const FramedBody& body, const LineReader* reader);
