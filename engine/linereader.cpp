#include "engine/linereader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Receives at most `size` bytes into `dest`: their count, or 0 at the end of
// the data or on an error, which the reader then records.
int readerReceive(LineReader* reader, char* dest, std::size_t size) {
    const long result = reader->source.receive(reader->source.context, dest, size);
    if (result > 0) {
        reader->received += result;
        return static_cast<int>(result);
    }
    if (result == 0) {
        reader->atEnd = 1;
    } else {
        reader->failed = 1;
        reader->error = errno;
    }
    return 0;
}

// Fills the reader's buffer; false at the end of the data or on an error.
bool readerFill(LineReader* reader) {
    const int count = readerReceive(reader, reader->buffer, sizeof reader->buffer);
    if (count == 0) {
        return false;
    }
    reader->filled = count;
    reader->position = 0;
    return true;
}

} // namespace

LineReader* readerOpen(ByteSource source) {
    auto* reader = new (std::nothrow) LineReader{};
    if (reader != nullptr) {
        reader->source = source;
    }
    return reader;
}

void readerClose(LineReader* reader) {
    delete reader;
}

int readerGetByte(LineReader* reader) {
    if (reader->failed || reader->atEnd) {
        return -1;
    }
    if (reader->position >= reader->filled && !readerFill(reader)) {
        return -1;
    }
    return static_cast<unsigned char>(reader->buffer[reader->position++]);
}

char* readerGetLine(LineReader* reader, char* out, int size) {
    int count = 0;
    while (count < size - 1) {
        const int c = readerGetByte(reader);
        if (c == -1) {
            if (reader->failed || count == 0) {
                return nullptr;
            }
            break;
        }
        if (c == '\r') {
            readerGetByte(reader); // taken to be the LF
            break;
        }
        if (c == '\n' || c == '\0') {
            break;
        }
        out[count++] = static_cast<char>(c);
    }
    out[count] = '\0';
    return out;
}

int readerRead(LineReader* reader, char* dest, int max) {
    if (reader->failed || reader->atEnd) {
        return -1;
    }
    // With the buffer empty, room for a block of its size or more is filled
    // straight from the source, in one receive of all the room.
    if (reader->position >= reader->filled && max >= static_cast<int>(sizeof reader->buffer)) {
        const int count = readerReceive(reader, dest, static_cast<std::size_t>(max));
        return count > 0 ? count : -1;
    }
    if (reader->position >= reader->filled && !readerFill(reader)) {
        return -1;
    }
    const int count = std::min(max, reader->filled - reader->position);
    std::memcpy(dest, reader->buffer + reader->position, static_cast<std::size_t>(count));
    reader->position += count;
    return count;
}

int readerAtEnd(const LineReader* reader) {
    return reader->atEnd || reader->failed;
}

int readerFailed(const LineReader* reader) {
    return reader->failed;
}

std::int64_t readerConsumed(const LineReader* reader) {
    return reader->received - std::max(reader->filled - reader->position, 0);
}

int readerPending(const LineReader* reader) {
    return reader->position < reader->filled ? reader->filled - reader->position : 0;
}
