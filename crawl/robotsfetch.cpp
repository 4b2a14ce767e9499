#include "crawl/robotsfetch.h"

#include <memory>
#include <utility>

#include "core/url.h"
#include "crawl/robots.h"
#include "engine/bodysink.h"
#include "engine/connection.h"
#include "engine/contentcoding.h"
#include "engine/fetchrecord.h"
#include "engine/linereader.h"
#include "engine/replyheader.h"
#include "engine/wirecapture.h"

namespace {

// Crawlers follow at least five redirects of a robots.txt; a longer chain
// counts as no robots.txt at all.
constexpr int ROBOTS_REDIRECTS = 5;

// The first ROBOTS_MAX_BYTES of the body, decoded from its content codings
// (the persistent mode asks for them); one that cannot be decoded says nothing.
void readRobotsBody(LineReader* reader, const ReplyHeader& reply, FramedBody& body,
                    std::string& text) {
    MemoryBody memory{};
    memory.cap = ROBOTS_MAX_BYTES;
    ContentCodings codings{};
    std::string unknown;
    if (parseContentCodings(reply.contentEncoding, reply.contentType, codings, unknown) !=
        CODINGS_READ)
        return;
    if (codings.count == 0) {
        readBodyInto(body, reader, memoryBodySink(memory));
        text = std::move(memory.text);
        return;
    }
    ContentDecoder decoder;
    if (!contentDecoderStart(decoder, codings, DEFAULT_DECODE_CEILING))
        return;
    DecodingSink decoding{&decoder, memoryBodySink(memory)};
    readBodyInto(body, reader, decodingBodySink(decoding));
    if (decoder.status == DECODE_MORE || decoder.status == DECODE_STOPPED)
        text = std::move(memory.text);
}

// Reads the reply: 0 with its status and Location in `reply` and the first
// ROBOTS_MAX_BYTES of a 2xx body in `text`; non-zero when no whole header with
// a status came.
int readReply(LineReader* reader, ReplyHeader& reply, std::string& text) {
    char line[REPLY_LINE_SIZE];
    const HeaderReading reading{};
    if (readReplyHeader(reader, line, reading, reply) != HEADER_READ || reply.status == 0)
        return 1;
    if (reply.status >= 200 && reply.status < 300) {
        FramedBody body =
            framedBody(framingBodyEnd(reply.framing, reply.status), reply.framing.length);
        readRobotsBody(reader, reply, body, text);
    }
    return 0;
}

// One request on a connection of its own; 0 when a reply header came.
int exchange(FetchRecord* fetch, const UrlParts& parts, const std::string& url, ReplyHeader& reply,
             std::string& text) {
    if (openConnection(fetch, parts) != 0)
        return 1;
    if (fetch->stopRequested) {
        connectionClose(fetch->connection, true);
        return 1;
    }
    if (sendRequest(fetch, parts, RequestConditions{}, url.c_str()) != 0)
        return 1;
    std::unique_ptr<LineReader, void (*)(LineReader*)> reader(
        readerOpen(connectionSource(fetch->connection)), readerClose);
    const int result = reader ? readReply(reader.get(), reply, text) : 1;
    const char* cut = result != 0 ? wireCutReason(*fetch) : nullptr;
    if (text.size() >= ROBOTS_MAX_BYTES)
        cut = "length";
    wireEnd(fetch, {reply.status, cut});
    connectionClose(fetch->connection, true);
    return result;
}

} // namespace

RobotsOutcome fetchRobotsText(FetchRecord* fetch, const std::string& origin, std::string& text) {
    std::string url = origin + "/robots.txt";
    for (int redirects = 0;; ++redirects) {
        UrlParts parts;
        parseUrl(url.c_str(), parts);
        if (!schemeSupported(parts.scheme) || parts.host == nullptr)
            return ROBOTS_MISSING;
        ReplyHeader reply{};
        text.clear();
        if (exchange(fetch, parts, url, reply, text) != 0)
            return ROBOTS_UNREACHABLE;
        if (reply.status >= 200 && reply.status < 300)
            return ROBOTS_READ;
        if (reply.status >= 500)
            return ROBOTS_UNREACHABLE;
        if (reply.status < 300 || reply.status >= 400 || reply.location.empty() ||
            redirects == ROBOTS_REDIRECTS)
            return ROBOTS_MISSING;
        std::string next;
        if (resolveReference(url.c_str(), reply.location.c_str(), next) != 0)
            return ROBOTS_MISSING;
        url = next.substr(0, next.find('#'));
    }
}
