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
constexpr std::size_t REPLY_ETAG_WIDTH = 256;
constexpr std::size_t REPLY_RANGE_WIDTH = 100;

// One header line without its end: long Set-Cookie, Link and
// Content-Security-Policy lines of today reach several KiB.
constexpr int REPLY_LINE_LIMIT = 16 * 1024;
// The line buffer of a header: room for a line one byte past the limit, so
// that a longer one is told apart, and the NUL.
constexpr int REPLY_LINE_SIZE = REPLY_LINE_LIMIT + 2;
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
    // The codings of the body, as the Content-Encoding lines name them.
    std::string contentEncoding;
    std::string retryAfter;
    std::string etag;
    std::string contentRange; // of a 206: which bytes of the whole it carries
    ReplyFraming framing;
};

enum HeaderResult {
    HEADER_READ,          // up to the empty line that ends it
    HEADER_EMPTY,         // the data ended before any byte came
    HEADER_CUT,           // the data ended before that line; what came is in the record
    HEADER_FAILED,        // a receive failed (the reader says why)
    HEADER_TOO_LARGE,     // past REPLY_HEADER_LIMIT
    HEADER_LINE_TOO_LONG, // a line past REPLY_LINE_LIMIT
    HEADER_BAD_LENGTH,    // a Content-Length that frames no body (ReplyFraming::badLength)
    HEADER_NOT_HTTP,      // the status line is no HTTP status line
    HEADER_NOT_HTTP1,     // a protocol version other than 1.x
    HEADER_REFUSED,       // takeLength refused the announced length
};

struct HeaderReading {
    // Each line as it comes at LOG_REPLIES, the status at LOG_INFO and the
    // header's end at LOG_DEBUG; none: nothing is logged.
    LogSink* log;
    // Told of each Content-Length as its line is taken; false refuses the
    // reply there. None: every length is taken.
    bool (*takeLength)(void* context, const ReplyHeader& reply);
    void* context;
};

// Index 0 to 9 of the known header and where its value starts (past the
// colon and the blanks after it), or -1.
int matchHeader(const char* line, const char** value);
// Reads the status line and the headers into `header`, past any interim
// replies (1xx) before the real one. Its status and framing start over; a field no header gives
// keeps what it held (an item's stored dates, read before the request). `line` holds
// REPLY_LINE_SIZE bytes.
HeaderResult readReplyHeader(LineReader* reader, char* line, const HeaderReading& reading,
                             ReplyHeader& header);
