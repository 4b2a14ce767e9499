// A buffered reader over the bytes of a reply: lines for the status line and
// the header, blocks for the body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/bytesource.h"

constexpr std::size_t READER_BUFFER_SIZE = 4096;

struct LineReader {
    ByteSource source;
    char buffer[READER_BUFFER_SIZE];
    std::int32_t filled;
    std::int32_t position;
    std::uint32_t atEnd;
    std::uint32_t failed;
    int error;             // errno of the failed receive, kept for its message
    std::int64_t received; // bytes the source has delivered
};

LineReader* readerOpen(ByteSource source);
void readerClose(LineReader* reader);
int readerGetByte(LineReader* reader);
char* readerGetLine(LineReader* reader, char* out, int size);
int readerRead(LineReader* reader, char* dest, int max);
int readerAtEnd(const LineReader* reader);
int readerFailed(const LineReader* reader);
// Bytes taken from the reader so far, lines with their ends and blocks.
std::int64_t readerConsumed(const LineReader* reader);
// The bytes received and not yet read.
int readerPending(const LineReader* reader);
