// Where a reply's body goes as it is read by its framing: the item's body
// file, or memory up to a cap, for a text the crawl reads and never stores.
#pragma once

#include <cstddef>
#include <string>

#include "engine/bodyreader.h"
#include "engine/linereader.h"

struct BodySink {
    // Where the next bytes are received and `room`, how many; none when the
    // sink takes no more.
    char* (*slot)(void* context, std::size_t& room);
    // `count` bytes have been received at `slot`; false ends the body there.
    bool (*take)(void* context, char* slot, std::size_t count);
    void* context;
};

// The first `cap` bytes of a body.
struct MemoryBody {
    std::size_t cap;
    std::string text;
    char block[READER_BUFFER_SIZE];
};

BodySink memoryBodySink(MemoryBody& body);
// Reads the body into `sink` until it ends, the data ends or fails first (the
// reader and `body` say which), or the sink takes no more.
void readBodyInto(FramedBody& body, LineReader* reader, BodySink sink);
