// The status line and the headers of an HTTP reply, read into a plain record:
// the known fields, cut to their widths, and what frames the body. Items and
// robots.txt read theirs with the same reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/framing.h"

struct LineReader;
struct LogSink;

// Widths of the text fields; each holds at most its width minus one characters,
// cut where it is filled.
constexpr std::size_t REPLY_TYPE_WIDTH = 100;
constexpr std::size_t REPLY_DATE_WIDTH = 50;
constexpr std::size_t REPLY_LOCATION_WIDTH = 500;

// The reader's line buffer: a longer line comes back as several.
constexpr int REPLY_LINE_SIZE = 4096;
// The status line and the header lines together, with their line ends. Bytes,
// not lines: a reply may well carry hundreds of Set-Cookie or Link lines.
constexpr std::int64_t REPLY_HEADER_LIMIT = 64 * 1024;

struct ReplyHeader {
    std::int32_t status; // 0 while no status line with a code has come
    std::string contentType;
    std::int64_t contentLength; // 64-bit: bodies past 2 GiB
    std::string date;
    std::string expires;
    std::string lastModified;
    std::string location;
    std::string retryAfter;
    ReplyFraming framing;
};

enum HeaderResult {
    HEADER_READ,      // up to the empty line that ends it
    HEADER_CUT,       // the data ended before that line; what came is in the record
    HEADER_FAILED,    // a receive failed (the reader says why)
    HEADER_TOO_LARGE, // past REPLY_HEADER_LIMIT
    HEADER_NOT_HTTP,  // the status line is no HTTP status line
    HEADER_NOT_HTTP1, // a protocol version other than 1.x
    HEADER_REFUSED,   // takeLength refused the announced length
};

struct HeaderReading {
    ReplyMode mode; // REPLY_FRAMED: the interim replies before the real one are read past
    // Each line as it comes at LOG_REPLIES, the status at LOG_INFO and the
    // header's end at LOG_DEBUG; none: nothing is logged.
    LogSink* log;
    // Told of each Content-Length as its line is taken; false refuses the
    // reply there. None: every length is taken.
    bool (*takeLength)(void* context, const ReplyHeader& reply);
    void* context;
};

// Index 0 to 7 of the known header and where its value starts, or -1.
int matchHeader(const char* line, const char** value);
// Reads the status line and the headers into `header`. Its status and
// framing start over; a field no header gives keeps what it held (an item's
// stored dates, read before the request). `line` holds REPLY_LINE_SIZE bytes.
HeaderResult readReplyHeader(LineReader* reader, char* line, const HeaderReading& reading,
                             ReplyHeader& header);
