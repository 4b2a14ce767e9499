// The records of one exchange: a request record, then a response record
// or a revisit, built from the bytes as the wire carried them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "crawl/warcrecord.h"
#include "crawl/warcseries.h"

// The records of one exchange before they are written: the request's member
// whole, the response's header and masked head, and when its bytes are all
// in memory its member whole too.
struct ExchangeRecords {
    std::string requestId;
    std::string requestMember;
    bool hasResponse = false;
    bool revisit = false;
    std::string responseId;
    std::string responseHeader; // the WARC header
    std::string maskedHead;
    std::int64_t bodyFrom = 0; // the response's bytes written after the head
    std::int64_t bodyTo = 0;
    bool storeBody = false;     // it is compressed already
    std::string responseMember; // empty while the body is in a file
    // For the index line.
    int status = 0;
    std::string mediaType;
    std::string payloadDigest; // base32, without "sha1:"
};
// The bytes of the response from `from` to `to`, a piece at a time, to
// `take`; 0, or the errno of a read that failed (EIO: the file ended before
// `to`), or what `take` returned.
int forEachResponsePiece(const WarcExchange& exchange, std::int64_t from, std::int64_t to,
                         const std::function<int(std::string_view)>& take);
// Reads what the records need (the response's file too), and builds the
// members of all that is in memory. 0, or the errno of a read that failed.
int prepareExchange(const WarcExchange& exchange, ExchangeRecords& records);
// Deflates the response's record into `member`, handing `flush` the output
// as it grows. 0, or the errno of what failed.
int deflateResponse(const WarcExchange& exchange, const ExchangeRecords& records,
                    GzipMember& member, const std::function<int(std::string&)>& flush);
