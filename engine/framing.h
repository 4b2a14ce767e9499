// Where the body of a reply ends: with the close of the connection, or on a
// persistent connection where its status line and headers say, and whether
// the connection can carry the next request afterwards.
#pragma once

#include <cstdint>

struct ReplyFraming {
    bool http11;      // the status line's version is HTTP/1.1 or later
    bool close;       // "Connection: close"
    bool chunked;     // the last transfer coding is chunked
    bool otherCoding; // a Transfer-Encoding whose last coding is not chunked
    bool hasLength;
    bool badLength; // a Content-Length that is not a number, or two that differ
    std::int64_t length;
};

enum BodyEnd {
    BODY_NONE,    // 1xx, 204 and 304 replies, whatever their headers say
    BODY_LENGTH,  // Content-Length bytes
    BODY_CHUNKED, // the chunked coding's last chunk and trailer
    BODY_CLOSE,   // the close of the connection
};

enum ReplyMode {
    REPLY_TO_CLOSE, // the connection's only reply: its body is all that comes until the close
    REPLY_FRAMED,   // on a persistent connection: after any interim replies, framed by its headers
};

// Starts over for the reply whose status line this is.
void framingStatusLine(ReplyFraming& framing, const char* line);
// Takes Transfer-Encoding, Connection and Content-Length from a header line.
void framingHeader(ReplyFraming& framing, const char* line);
BodyEnd framingBodyEnd(const ReplyFraming& framing, int status);
// Where the body of a reply read in `mode` ends.
BodyEnd replyBodyEnd(ReplyMode mode, const ReplyFraming& framing, int status);
// Whether the connection may carry another request once a body that ends
// this way has been read whole.
bool framingKeepsConnection(const ReplyFraming& framing, BodyEnd end);
