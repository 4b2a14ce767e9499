// The chunked transfer coding of an HTTP/1.1 reply body, decoded as the bytes
// arrive in whatever pieces the connection hands out.
#pragma once

#include <cstddef>
#include <cstdint>

// A chunk-size line (size and extensions) or one trailer line holds at most
// this many bytes; the whole trailer section at most CHUNKED_TRAILER_LIMIT.
constexpr std::size_t CHUNKED_LINE_LIMIT = 4096;
constexpr std::size_t CHUNKED_TRAILER_LIMIT = 64 * 1024;

enum ChunkedState : std::uint8_t {
    CHUNK_SIZE,      // hex digits of the next chunk's size
    CHUNK_EXTENSION, // the rest of the size line, ignored
    CHUNK_SIZE_LF,   // a CR has ended the size line
    CHUNK_DATA,      // `remaining` bytes of data to go
    CHUNK_DATA_CR,   // the CR LF after a chunk's data
    CHUNK_DATA_LF,
    CHUNK_TRAILER, // at the start of a trailer line or the final empty line
    CHUNK_TRAILER_LINE,
    CHUNK_TRAILER_LF, // a CR has ended a trailer line
    CHUNK_FINAL_LF,   // a CR has ended the final empty line
    CHUNK_DONE,
    CHUNK_FAILED,
};

struct ChunkedDecoder {
    ChunkedState state = CHUNK_SIZE;
    bool sawDigit = false;
    bool lastChunk = false;
    std::uint64_t remaining = 0; // of the chunk in hand, or the size read so far
    std::size_t lineBytes = 0;
    std::size_t trailerBytes = 0;
};

struct ChunkedStep {
    std::size_t consumed;  // input bytes taken; the rest follow the body
    std::size_t bodyBytes; // decoded bytes, moved to the front of the input
};

// Decodes `size` bytes at `data` in place. Stops at the end of the body
// (CHUNK_DONE) or at the first byte the coding does not allow (CHUNK_FAILED);
// trailer fields are read and dropped. A bare LF ends a line as CR LF does.
ChunkedStep chunkedDecode(ChunkedDecoder& decoder, char* data, std::size_t size);
