// The content codings of a reply body (gzip, deflate, br, zstd), taken off
// as the coded bytes arrive and written on into a body sink, at most two of
// them stacked. Every decoded byte counts against a ceiling, so that a small
// body that expands without end stops early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/bodysink.h"

enum ContentCoding : std::uint8_t {
    CODING_GZIP, // "x-gzip" too
    CODING_DEFLATE,
    CODING_BR,
    CODING_ZSTD,
};

constexpr int MAX_CONTENT_CODINGS = 2;

// The codings a body has to have taken off, in the order the server applied
// them: the last one is decoded first.
struct ContentCodings {
    int count;
    ContentCoding applied[MAX_CONTENT_CODINGS];
};

enum CodingsResult : std::uint8_t {
    CODINGS_READ,
    CODINGS_UNKNOWN,  // a coding this program cannot take off
    CODINGS_TOO_MANY, // more than MAX_CONTENT_CODINGS
};

// Reads a Content-Encoding value: comma-separated codings, case ignored,
// "identity" and empty entries naming none. The first coding stays on the
// body when the content type is an archive of that coding (a .tar.gz sent
// with gzip is kept as the archive it is). On CODINGS_UNKNOWN `unknown` is
// the coding's name.
CodingsResult parseContentCodings(std::string_view value, std::string_view contentType,
                                  ContentCodings& codings, std::string& unknown);
const char* contentCodingName(ContentCoding coding);

// How far each coding's decoded bytes may go: `limit` in all; once past
// `freeBytes`, also no more than `ratio` times the coded bytes fed in so far
// (0: no such rule).
struct DecodeCeiling {
    std::uint64_t limit;
    std::uint64_t freeBytes;
    std::uint64_t ratio;
};

// The ceiling of a body that no size limit holds.
constexpr DecodeCeiling DEFAULT_DECODE_CEILING{std::uint64_t{1} << 30, std::uint64_t{16} << 20,
                                               200};

enum DecodeStatus : std::uint8_t {
    DECODE_MORE,      // waiting for more coded bytes
    DECODE_DONE,      // every coding has come to its end
    DECODE_STOPPED,   // the sink took no more
    DECODE_CORRUPT,   // the coded data cannot be decoded
    DECODE_TRUNCATED, // the coded data ended before a coding's end
    DECODE_TOO_LARGE, // the ceiling has been reached
    DECODE_NO_MEMORY,
};

// The libraries' states, one per coding, and the buffers between them.
struct DecoderStages;
struct DecoderStagesFree {
    void operator()(DecoderStages* stages) const;
};

struct ContentDecoder {
    ContentCodings codings{};
    DecodeCeiling ceiling{};
    DecodeStatus status = DECODE_MORE;
    std::uint64_t coded = 0;   // bytes fed in
    std::uint64_t decoded = 0; // bytes handed to the sink
    int failed = 0;            // index in `codings.applied` of the coding a failure is of
    std::unique_ptr<DecoderStages, DecoderStagesFree> stages;
};

// Readies `decoder` for one body; false when there is no memory for it.
bool contentDecoderStart(ContentDecoder& decoder, const ContentCodings& codings,
                         DecodeCeiling ceiling);
// Decodes `count` more coded bytes into `sink`. Once the result is other than
// DECODE_MORE or DECODE_DONE the decoder takes nothing more.
DecodeStatus contentDecode(ContentDecoder& decoder, const char* data, std::size_t count,
                           BodySink sink);
// The coded data has ended: DECODE_DONE when each coding had come to its end
// (or had no byte at all: an empty body), else DECODE_TRUNCATED or the
// failure before.
DecodeStatus contentDecodeFinish(ContentDecoder& decoder);
// The coding a failure of the decoder is of.
ContentCoding failedCoding(const ContentDecoder& decoder);

// A sink of coded bytes that decodes them into `out`.
struct DecodingSink {
    ContentDecoder* decoder;
    BodySink out;
};
BodySink decodingBodySink(DecodingSink& sink);
