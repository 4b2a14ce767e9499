// Where the body of a reply ends, by its status line and headers, and
// whether the connection can carry the next request afterwards.
#pragma once

#include <cstdint>

struct ReplyFraming {
    bool http11;      // the status line's version is HTTP/1.1 or later
    bool close;       // "Connection: close"
    bool chunked;     // the last transfer coding is chunked
    bool otherCoding; // a Transfer-Encoding whose last coding is not chunked
    bool hasLength;
    bool badLength; // a Content-Length that is not a number (a negative one included), or two that
                    // differ
    std::int64_t length;
};

enum BodyEnd {
    BODY_NONE,    // 1xx, 204 and 304 replies, whatever their headers say
    BODY_LENGTH,  // Content-Length bytes
    BODY_CHUNKED, // the chunked coding's last chunk and trailer
    BODY_CLOSE,   // the close of the connection
};

// Starts over for the reply whose status line this is.
void framingStatusLine(ReplyFraming& framing, const char* line);
// Takes Transfer-Encoding, Connection and Content-Length from a header line.
void framingHeader(ReplyFraming& framing, const char* line);
// Where the body ends; a reply whose `badLength` is set has no body to read
// at all, the caller fails it.
BodyEnd framingBodyEnd(const ReplyFraming& framing, int status);
// Whether the connection may carry another request once a body that ends
// this way has been read whole.
bool framingKeepsConnection(const ReplyFraming& framing, BodyEnd end);
