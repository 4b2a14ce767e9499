/*
 * Turns one HTTP exchange into the parts of its WARC records: a finished gzip member for the
 * request, and the header, masked head and body range for the response. prepareExchange comes
 * first, because a record's header precedes its body yet states its length and digests; the body
 * is therefore read once for these and again by deflateResponse. A response held wholly in memory
 * is compressed at once, while for one with a file the caller runs deflateResponse with its own
 * flush. Both passes read through forEachResponsePiece, which joins memory and file into one range
 * of offsets.
 */
#include "crawl/warcexchange.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "engine/chunked.h"

namespace {

constexpr std::size_t READ_PIECE = 256 * 1024;
// Compressed output handed on once it holds this much.
constexpr std::size_t FLUSH_AT = 1024 * 1024;
constexpr const char* REVISIT_PROFILE =
    "http://netpreserve.org/warc/1.1/revisit/server-not-modified";

// With a file, `responseSize` has to count the bytes in memory as well, since offsets up to this
// total run over memory first and then the file.
std::int64_t responseTotal(const WarcExchange& exchange) {
    return exchange.responseFd < 0 ? static_cast<std::int64_t>(exchange.responseMemory.size())
                                   : exchange.responseSize;
}

// The request's block: its head masked, then what follows the head. A head
// without its end within the bytes read is all of the block.
std::string requestBlock(const std::string& request) {
    const HttpHead head = readHttpHead(request);
    std::string block = maskSecrets(std::string_view(request).substr(0, head.length));
    if (head.ended)
        block.append(request, head.length);
    return block;
}

// Adds the entity body to `payload`: the chunked coding removed when the head
// names it, and only what decodes of a body cut short or malformed.
struct PayloadDigest {
    Sha1 sha;
    bool chunked = false;
    ChunkedDecoder decoder;
    std::string scratch;
};

// The decoder keeps its state between calls, so a chunk may be split across pieces. For the body
// "5\r\nhello\r\n0\r\n\r\n" the payload digest covers the 5 bytes of "hello", while the block
// digest covers all 15 bytes. Whatever follows the last chunk, or a coding error, adds nothing.
void addPayload(PayloadDigest& payload, std::string_view piece) {
    if (!payload.chunked) {
        sha1Add(payload.sha, piece);
        return;
    }
    if (payload.decoder.state == CHUNK_DONE || payload.decoder.state == CHUNK_FAILED)
        return;
    // The decoder works in place and leaves the decoded bytes at the front, so it gets a copy: the
    // piece itself is a read-only view.
    payload.scratch.assign(piece);
    const ChunkedStep step =
        chunkedDecode(payload.decoder, payload.scratch.data(), payload.scratch.size());
    sha1Add(payload.sha, std::string_view(payload.scratch).substr(0, step.bodyBytes));
}

} // namespace

// Offsets below the size of `responseMemory` lie in memory, the rest in the file. With 1000 bytes
// in memory, the range 900 to 1500 gives 100 bytes from memory and then up to 500 from file offset
// 0. A piece is valid only during its call of `take`, as the buffer is reused, and a nonzero
// result of `take` ends the walk and is returned unchanged.
int forEachResponsePiece(const WarcExchange& exchange, std::int64_t from, std::int64_t to,
                         const std::function<int(std::string_view)>& take) {
    const std::string_view memory = exchange.responseMemory;
    const auto memorySize = static_cast<std::int64_t>(memory.size());
    const std::int64_t memoryStop = std::min(to, memorySize);
    while (from < memoryStop) {
        const std::int64_t stop = std::min<std::int64_t>(memoryStop, from + READ_PIECE);
        if (const int error = take(memory.substr(static_cast<std::size_t>(from),
                                                 static_cast<std::size_t>(stop - from))))
            return error;
        from = stop;
    }
    // Ends here when memory covered the range or the range was empty, so a missing file matters
    // only if bytes are still wanted.
    if (from >= to)
        return 0;
    if (exchange.responseFd < 0)
        return EIO;
    std::vector<char> buffer(READ_PIECE);
    while (from < to) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(to - from, READ_PIECE));
        // pread leaves the file's position alone, so the head, digest and compression passes can
        // each read from any offset.
        const ssize_t got = pread(exchange.responseFd, buffer.data(), want, from - memorySize);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        // The file ends before the range does. Going on would make a record shorter than its
        // stated length.
        if (got == 0)
            return EIO;
        if (const int error = take({buffer.data(), static_cast<std::size_t>(got)}))
            return error;
        from += got;
    }
    return 0;
}

int prepareExchange(const WarcExchange& exchange, ExchangeRecords& records) {
    records.requestId = warcRecordId();
    const std::string block = requestBlock(exchange.request);
    Sha1 requestSha;
    sha1Start(requestSha);
    // Digest and length are taken from the masked block, the same bytes that go into the member.
    sha1Add(requestSha, block);
    WarcFields request;
    request.type = "request";
    request.id = records.requestId;
    request.date = exchange.date;
    request.targetUri = exchange.targetUri;
    request.ipAddress = exchange.ipAddress;
    request.contentType = "application/http; msgtype=request";
    request.blockDigest = "sha1:" + sha1Base32(requestSha);
    request.contentLength = static_cast<std::int64_t>(block.size());
    records.requestMember = recordMember(warcHeader(request), block);
    if (records.requestMember.empty())
        return ENOMEM;

    const std::int64_t total = responseTotal(exchange);
    // Without any response bytes the request record stands alone, and the response fields of
    // `records` stay as they were passed in.
    records.hasResponse = total > 0;
    if (!records.hasResponse)
        return 0;
    std::string start;
    const std::int64_t headBytes = std::min<std::int64_t>(total, WARC_HEAD_LIMIT);
    if (const int error = forEachResponsePiece(exchange, 0, headBytes, [&](std::string_view piece) {
            start.append(piece);
            return 0;
        }))
        return error;
    const HttpHead head = readHttpHead(start);
    records.revisit = exchange.revisit;
    records.status = head.status;
    records.mediaType = records.revisit ? "warc/revisit" : head.mediaType;
    // The masked head is what gets stored, but `bodyFrom` counts the unmasked head, because it is
    // an offset into the response as received.
    records.maskedHead = maskSecrets(std::string_view(start).substr(0, head.length));
    records.bodyFrom = static_cast<std::int64_t>(head.length);
    // A revisit, or a head without its end, gets an empty range, so neither the digest pass nor
    // deflateResponse reads a body.
    records.bodyTo = head.ended && !records.revisit ? total : records.bodyFrom;
    records.storeBody = compressedPayload(head);

    Sha1 blockSha;
    sha1Start(blockSha);
    sha1Add(blockSha, records.maskedHead);
    PayloadDigest payload;
    sha1Start(payload.sha);
    payload.chunked = head.chunked;
    // One pass feeds both digests: the block digest takes the body as received, chunk sizes
    // included, and the payload digest takes it decoded.
    if (const int error = forEachResponsePiece(exchange, records.bodyFrom, records.bodyTo,
                                               [&](std::string_view piece) {
                                                   sha1Add(blockSha, piece);
                                                   addPayload(payload, piece);
                                                   return 0;
                                               }))
        return error;

    records.responseId = warcRecordId();
    WarcFields response;
    response.type = records.revisit ? "revisit" : "response";
    response.id = records.responseId;
    response.date = exchange.date;
    response.targetUri = exchange.targetUri;
    response.ipAddress = exchange.ipAddress;
    response.concurrentTo = records.requestId;
    if (records.revisit) {
        response.profile = REVISIT_PROFILE;
        response.refersToTargetUri = exchange.targetUri;
    }
    // A reason the exchange already carries wins over the one worked out from the head.
    if (exchange.truncated != nullptr)
        response.truncated = exchange.truncated;
    else if (!head.ended && total > records.bodyFrom)
        response.truncated = "length"; // a head past WARC_HEAD_LIMIT: no reply the engine takes
    response.contentType = "application/http; msgtype=response";
    response.blockDigest = "sha1:" + sha1Base32(blockSha);
    // A revisit's body was not read, so there is no payload to state a digest for.
    if (!records.revisit) {
        records.payloadDigest = sha1Base32(payload.sha);
        response.payloadDigest = "sha1:" + records.payloadDigest;
    }
    // Counted from the masked head, so it holds even where masking changes the head's length: 300
    // masked bytes and a body from 310 to 1310 give 1300.
    response.contentLength =
        static_cast<std::int64_t>(records.maskedHead.size()) + records.bodyTo - records.bodyFrom;
    records.responseHeader = warcHeader(response);
    if (exchange.responseFd >= 0)
        return 0;
    GzipMember member;
    // This flush takes nothing, so the whole member gathers in `member.out` and is moved out
    // below.
    if (const int error =
            deflateResponse(exchange, records, member, [](std::string&) { return 0; }))
        return error;
    records.responseMember = std::move(member.out);
    return 0;
}

// `flush` may take the output and empty the string; what it leaves stays in front of later output.
// It runs between pieces and once at the end, so when an error is returned, earlier output may
// already have been handed on.
int deflateResponse(const WarcExchange& exchange, const ExchangeRecords& records,
                    GzipMember& member, const std::function<int(std::string&)>& flush) {
    if (const int error = gzipBegin(member))
        return error;
    gzipAdd(member, records.responseHeader);
    gzipAdd(member, records.maskedHead);
    // Comes after the header and head so that it applies from the body on, and is skipped when
    // there is no body.
    if (records.storeBody && records.bodyTo > records.bodyFrom)
        gzipStoreFromHere(member);
    const int error = forEachResponsePiece(
        exchange, records.bodyFrom, records.bodyTo, [&](std::string_view piece) {
            gzipAdd(member, piece);
            return member.out.size() >= FLUSH_AT ? flush(member.out) : 0;
        });
    // Covers errors of reading and of `flush` alike; the member is given up unfinished.
    if (error != 0) {
        gzipDrop(member);
        return error;
    }
    // The record's end mark lies outside the block, so neither the content length nor the block
    // digest counts it.
    gzipAdd(member, WARC_RECORD_END);
    gzipEnd(member);
    // Hands on what is left below the threshold along with the member's end. The member is already
    // finished, so a failure here needs no gzipDrop.
    return flush(member.out);
}
