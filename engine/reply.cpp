#include "engine/reply.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>

#include "core/url.h"
#include "engine/bodyfile.h"
#include "engine/bodyreader.h"
#include "engine/bodysink.h"
#include "engine/connection.h"
#include "engine/contentcoding.h"
#include "engine/fetchrecord.h"
#include "engine/linereader.h"
#include "engine/localname.h"
#include "engine/log.h"
#include "engine/mediatype.h"
#include "engine/symlinkrefusal.h"
#include "engine/validators.h"

namespace {

// The window is told of a body's progress at most this often, besides its
// first and its last count: a status costs a round trip to the main thread.
constexpr auto STATUS_INTERVAL = std::chrono::milliseconds(50);

// The item's URL, for messages about its body.
const char* itemUrl(const FetchRecord* fetch) {
    return fetch->currentUrl != nullptr ? fetch->currentUrl : "";
}

// The host of the record's current URL, for messages about its server.
std::string serverName(const FetchRecord* fetch) {
    UrlParts parts;
    parseUrl(itemUrl(fetch), parts);
    std::string host = parts.host != nullptr ? parts.host : "";
    freeUrlParts(parts);
    return host;
}

void logReceiveError(FetchRecord* fetch, const LineReader* reader) {
    noteTransferFailure(fetch, reader->error);
    errno = reader->error;
    logWrite(fetch->log, LOG_NORMAL, "Error receiving data: %s!", socketErrorText());
}

void logBrokenBody(FetchRecord* fetch, const FramedBody& body) {
    // A coding that cannot be read fails again; one that the close cut short
    // broke off as a reset does.
    fetch->failure = body.chunks.state == CHUNK_FAILED ? FETCH_NETWORK : FETCH_RESET;
    logWrite(fetch->log, LOG_NORMAL, "Server sent a broken chunked body!");
}

void logLiar(FetchRecord* fetch, std::int64_t announced, std::int64_t stored) {
    logWrite(fetch->log, LOG_NORMAL,
             "Server said it'd send %" PRId64 " bytes, but sent %" PRId64 " bytes instead. Liar!",
             announced, stored);
}

// The size limit refuses an item as soon as its announced length passes it.
// It limits what is stored: the body of a redirect or an error is dropped
// whatever its size.
bool takeItemLength(void* context, const ReplyHeader& reply) {
    FetchRecord* fetch = static_cast<FetchRecord*>(context);
    const Settings& settings = *fetch->settings;
    if (reply.status != 200) {
        return true;
    }
    if ((settings.flags & OPT_MAX_SIZE) != 0 &&
        static_cast<std::uint64_t>(reply.contentLength) > settings.maxSize) {
        logWrite(fetch->log, LOG_NORMAL, "Item too large (%" PRId64 " bytes), skipping",
                 reply.contentLength);
        return false;
    }
    fetch->itemSize = reply.contentLength;
    return true;
}

// Reads the status line and the headers; 0 when the header has been read,
// 1 after logging why the item fails.
int receiveHeader(LineReader* reader, char* line, FetchRecord* fetch, ReplyInfo& reply) {
    HeaderReading reading{};
    reading.log = fetch->log;
    reading.takeLength = takeItemLength;
    reading.context = fetch;
    const HeaderResult result = readReplyHeader(reader, line, reading, reply);
    // The header has had its time; the body keeps to the time-out alone.
    connectionSetReceiveDeadline(fetch->connection, std::nullopt);
    switch (result) {
    case HEADER_READ:
        return 0;
    case HEADER_EMPTY:
        fetch->failure = FETCH_RESET;
        logWrite(fetch->log, LOG_NORMAL, "Server '%s' closed the connection without a reply!",
                 serverName(fetch).c_str());
        break;
    case HEADER_CUT:
        fetch->failure = FETCH_RESET;
        logWrite(fetch->log, LOG_NORMAL, "Server '%s' closed the connection inside the header!",
                 serverName(fetch).c_str());
        break;
    case HEADER_FAILED:
        if (reader->error == ETIMEDOUT && !fetch->connection.aborted) {
            fetch->failure = FETCH_RESET;
            logWrite(fetch->log, LOG_NORMAL, "Header from '%s' did not come within %u s, skipping",
                     serverName(fetch).c_str(), fetch->settings->web.timeout);
            break;
        }
        logReceiveError(fetch, reader);
        break;
    case HEADER_TOO_LARGE:
        fetch->failure = FETCH_NETWORK;
        logWrite(fetch->log, LOG_NORMAL, "Header from '%s' is larger than %lld bytes, skipping",
                 serverName(fetch).c_str(), static_cast<long long>(REPLY_HEADER_LIMIT));
        break;
    case HEADER_LINE_TOO_LONG:
        fetch->failure = FETCH_NETWORK;
        logWrite(fetch->log, LOG_NORMAL, "Header line from '%s' is longer than %d bytes, skipping",
                 serverName(fetch).c_str(), REPLY_LINE_LIMIT);
        break;
    case HEADER_BAD_LENGTH:
        fetch->failure = FETCH_NETWORK;
        logWrite(fetch->log, LOG_NORMAL,
                 "Server '%s' sent an invalid or conflicting Content-Length, skipping",
                 serverName(fetch).c_str());
        break;
    case HEADER_NOT_HTTP:
        fetch->failure = FETCH_NETWORK;
        logWrite(fetch->log, LOG_NORMAL, "Shut her down, Scotty, she's sucking mud again!");
        break;
    case HEADER_NOT_HTTP1:
        fetch->failure = FETCH_NETWORK;
        logWrite(fetch->log, LOG_NORMAL, "Server uses unsupported protocol version!");
        break;
    case HEADER_REFUSED:
        reply.refusal = SIZE_LIMIT_RULE;
        break;
    }
    return 1;
}

// How much of `room` the next receive may fill. With the size limit on, a
// receive reaches at most just past the limit, or one reader's block when
// less is missing, so that a cut body passes the limit by less than a block.
std::size_t receiveRoom(const Settings& settings, std::int64_t size, std::size_t room) {
    if ((settings.flags & OPT_MAX_SIZE) == 0) {
        return room;
    }
    const std::uint64_t stored = static_cast<std::uint64_t>(size);
    const std::uint64_t toPass = stored <= settings.maxSize ? settings.maxSize - stored + 1 : 1;
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(room, std::max<std::uint64_t>(toPass, READER_BUFFER_SIZE)));
}

// Bytes that came after a body its framing ended belong to no reply: they
// are dropped, and the connection is not used again.
void noteBytesAfterBody(FetchRecord* fetch, const LineReader* reader, const FramedBody& body) {
    if (body.end != BODY_CLOSE && readerPending(reader) > 0) {
        logWrite(fetch->log, LOG_DEBUG, "* Bytes after the end of the body dropped.");
    }
}

bool earlierCopyExists(const std::string& localPath) {
    struct stat status {};
    return stat(localPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The item's body file as the sink of its body, with the size limit and the
// item's progress on the way. A coded body comes through `decoding`, and its
// progress is that of the coded bytes, as they come on the wire.
struct ItemBody {
    FetchRecord* fetch;
    char* block; // REPLY_LINE_SIZE bytes, for a file without a buffer
    BodyFile file;
    std::int64_t size;
    bool cut; // by the size limit
    std::chrono::steady_clock::time_point lastStatus;
    DecodingSink* decoding; // none: the body has no coding
    std::int64_t coded;     // bytes of a coded body received
};

void noteReceived(ItemBody* item, std::int64_t received) {
    item->fetch->itemReceived = received;
    const auto now = std::chrono::steady_clock::now();
    if (now - item->lastStatus >= STATUS_INTERVAL) {
        reportProgress(item->fetch);
        item->lastStatus = now;
    }
}

void logMaxSize(FetchRecord* fetch) {
    logWrite(fetch->log, LOG_NORMAL, "Max size reached, stopping download");
}

char* itemSlot(void* context, std::size_t& room) {
    auto* item = static_cast<ItemBody*>(context);
    char* slot = bodyFileSlot(item->file, item->block, REPLY_LINE_SIZE, room);
    room = receiveRoom(*item->fetch->settings, item->size, room);
    return slot;
}

bool itemTake(void* context, char* slot, std::size_t count) {
    auto* item = static_cast<ItemBody*>(context);
    FetchRecord* fetch = item->fetch;
    const Settings& settings = *fetch->settings;
    if (bodyFileCommit(item->file, slot, count) != 0) {
        return false;
    }
    item->size += static_cast<std::int64_t>(count);
    if (item->decoding == nullptr) {
        noteReceived(item, item->size);
    }
    if ((settings.flags & OPT_MAX_SIZE) != 0 &&
        static_cast<std::uint64_t>(item->size) > settings.maxSize) {
        logMaxSize(fetch);
        item->cut = true;
        return false;
    }
    return true;
}

char* codedSlot(void* context, std::size_t& room) {
    auto* item = static_cast<ItemBody*>(context);
    return decodingBodySink(*item->decoding).slot(item->decoding, room);
}

bool codedTake(void* context, char* slot, std::size_t count) {
    auto* item = static_cast<ItemBody*>(context);
    item->coded += static_cast<std::int64_t>(count);
    noteReceived(item, item->coded);
    return decodingBodySink(*item->decoding).take(item->decoding, slot, count);
}

// Under the size limit a body decodes as far as the limit lets it, and is
// cut there as an uncoded one is; without it, decoding stops where a body
// expands beyond all reason.
DecodeCeiling itemCeiling(const Settings& settings) {
    if ((settings.flags & OPT_MAX_SIZE) == 0) {
        return DEFAULT_DECODE_CEILING;
    }
    const std::uint64_t limit = std::uint64_t{settings.maxSize} + 1;
    return DecodeCeiling{limit, limit, 0};
}

// The codings the body has to have taken off; false after logging why they
// cannot be.
bool readCodings(FetchRecord* fetch, const ReplyInfo& reply, ContentCodings& codings) {
    std::string unknown;
    switch (parseContentCodings(reply.contentEncoding, reply.contentType, codings, unknown)) {
    case CODINGS_READ:
        return true;
    case CODINGS_UNKNOWN:
        logWrite(fetch->log, LOG_NORMAL,
                 "Can't decode the body of '%s': unknown content coding '%s'!", itemUrl(fetch),
                 unknown.c_str());
        break;
    case CODINGS_TOO_MANY:
        logWrite(fetch->log, LOG_NORMAL,
                 "Can't decode the body of '%s': more than %d content codings ('%s')!",
                 itemUrl(fetch), MAX_CONTENT_CODINGS, reply.contentEncoding.c_str());
        break;
    }
    fetch->failure = FETCH_DECODING;
    return false;
}

// Logs why a coded body failed to decode; false when it did not (it was
// whole, or cut by the size limit, which has said so).
bool logDecodingFailure(ItemBody& item, const ContentDecoder& decoder) {
    FetchRecord* fetch = item.fetch;
    const char* coding = contentCodingName(failedCoding(decoder));
    switch (decoder.status) {
    case DECODE_MORE:
    case DECODE_DONE:
    case DECODE_STOPPED:
        return false;
    case DECODE_TOO_LARGE:
        if ((fetch->settings->flags & OPT_MAX_SIZE) != 0) {
            logMaxSize(fetch);
            item.cut = true;
            return false;
        }
        logWrite(fetch->log, LOG_NORMAL,
                 "Can't decode the %s body of '%s': it expands without limit!", coding,
                 itemUrl(fetch));
        break;
    case DECODE_CORRUPT:
        logWrite(fetch->log, LOG_NORMAL, "Can't decode the %s body of '%s': the data is corrupt!",
                 coding, itemUrl(fetch));
        break;
    case DECODE_TRUNCATED:
        logWrite(fetch->log, LOG_NORMAL,
                 "Can't decode the %s body of '%s': the data ends too soon!", coding,
                 itemUrl(fetch));
        break;
    case DECODE_NO_MEMORY:
        logWrite(fetch->log, LOG_NORMAL, "Dave, my memory is fading!");
        return true;
    }
    fetch->failure = FETCH_DECODING;
    return true;
}

// Ends a body that is not stored: its file is removed, the kept body it
// continued with it.
void dropBody(BodyFile& file, ReplyInfo& reply, bool continued) {
    bodyFileDiscard(file);
    if (continued) {
        reply.keeping.body = KeptBody{};
        reply.keeping.changed = true;
    }
}

// Stores the body of a 200 reply, or of a 206 that continues the kept body
// (`kept`, open to append to; -1 for a 200); 0 when stored, 1 after logging
// the failure. A body that came shorter than the server has it is never
// stored under the item's name: cut by a failed receive (a reset, a stall,
// Stop or Skip), a broken framing or less than the announced length, it is
// kept apart for the next fetch to go on with; cut by the size limit or a
// failed decoding, it is dropped.
int receiveBody(LineReader* reader, char* block, FetchRecord* fetch, ReplyInfo& reply,
                FramedBody& body, int kept) {
    const Settings& settings = *fetch->settings;
    const std::string root = settings.dataPath.value_or("");
    const bool continued = kept >= 0;
    // A continued body has no coding: its 206 would not have been taken.
    ContentCodings codings{};
    if (!readCodings(fetch, reply, codings)) {
        return 1;
    }
    fetch->itemReceived = 0;
    reportProgress(fetch);
    if (!reply.htmlLocalPath.empty() && isHtmlMediaType(reply.contentType))
        reply.localPath = reply.htmlLocalPath;
    else if (!reply.cssLocalPath.empty() && isCssMediaType(reply.contentType))
        reply.localPath = reply.cssLocalPath;
    // A browser's names may need a stored file's name for a directory.
    if (settings.web.convert != 0)
        makeItemDirectories(settings.dataPath, reply.localPath);
    ItemBody item{};
    item.fetch = fetch;
    item.block = block;
    ContentDecoder decoder;
    DecodingSink decoding{&decoder, BodySink{itemSlot, itemTake, &item}};
    BodySink sink = decoding.out;
    if (codings.count > 0) {
        if (!contentDecoderStart(decoder, codings, itemCeiling(settings))) {
            logWrite(fetch->log, LOG_NORMAL, "Dave, my memory is fading!");
            return 1;
        }
        item.decoding = &decoding;
        sink = BodySink{codedSlot, codedTake, &item};
    }
    BodyFile& file = item.file;
    // The rest of a kept body counts from what is kept, for the size limit
    // and the progress alike.
    const std::int64_t start = continued ? reply.keeping.body.length : 0;
    if (continued) {
        bodyFileAppendTo(file, reply.keeping.folder, reply.keeping.body.name, kept);
        item.size = start;
        fetch->itemSize = reply.keeping.body.completeLength;
    } else if (bodyFileCreate(file, root, reply.localPath, reply.keeping.parts) != 0) {
        const int error = errno;
        fetch->failure = FETCH_WRITE;
        if (!logSymlinkRefusal(fetch->log, root, reply.localPath, error)) {
            logWrite(fetch->log, LOG_NORMAL, "Can't create file '%s'!", reply.localPath.c_str());
            logWrite(fetch->log, LOG_NORMAL, "%s", std::strerror(error));
        }
        return 1;
    }
    item.lastStatus = std::chrono::steady_clock::now();
    readBodyInto(body, reader, sink);
    if (!item.cut) {
        noteBytesAfterBody(fetch, reader, body);
    }
    reportProgress(fetch);
    const int writeError = bodyFileFinish(file, file.error == 0);
    if (writeError != 0) {
        dropBody(file, reply, continued);
        fetch->failure = FETCH_WRITE;
        logWrite(fetch->log, LOG_NORMAL, "Can't write file '%s'!", reply.localPath.c_str());
        logWrite(fetch->log, LOG_NORMAL, "%s", std::strerror(writeError));
        return 1;
    }
    // Content-Length counts the bytes as sent, coded; the size limit and
    // the stored file, the decoded ones.
    const std::int64_t stored = item.size;
    const std::int64_t sent = codings.count > 0 ? item.coded : stored - start;
    // A continued body is whole only at the length its first reply announced.
    const std::int64_t announced =
        continued ? reply.keeping.body.completeLength - start : reply.contentLength;
    const bool shorter = announced > 0 && sent < announced;
    const bool failed = readerFailed(reader) != 0;
    const bool broken = body.broken && !failed;
    if (codings.count > 0) {
        // A body that came whole must have brought each coding to its end.
        if (!failed && !broken && !shorter && !item.cut) {
            contentDecodeFinish(decoder);
        }
        if (logDecodingFailure(item, decoder)) {
            dropBody(file, reply, continued);
            return 1;
        }
    }
    if (item.cut) {
        reply.refusal = SIZE_LIMIT_RULE;
        dropBody(file, reply, continued);
        return 1;
    }
    if (continued && sent > announced) {
        // More than the whole its first reply announced: the rest was not
        // what its Content-Range said, and the item goes again whole.
        dropBody(file, reply, continued);
        fetch->failure = FETCH_RESET;
        logLiar(fetch, announced, sent);
        return 1;
    }
    if (failed || broken || shorter) {
        // The decoded bytes of a coded body are no beginning of what a range
        // of the item counts: such a body could never be gone on with.
        const std::int64_t complete = body.end == BODY_LENGTH ? reply.framing.length : -1;
        if (codings.count > 0 ||
            !keepCutBody(file, reply.keeping, reply, complete, stored, continued)) {
            dropBody(file, reply, continued);
        }
        if (failed) {
            logReceiveError(fetch, reader);
        } else if (broken) {
            logBrokenBody(fetch, body);
        } else {
            fetch->failure = FETCH_RESET;
            logLiar(fetch, announced, sent);
        }
        return 1;
    }
    const bool replacing = earlierCopyExists(reply.localPath);
    // A converted copy's original bytes are an earlier body's.
    discardOriginalCopy(root, reply.localPath);
    if (const int error = bodyFileStore(file, root, reply.localPath, replacing); error != 0) {
        if (continued) {
            reply.keeping.body = KeptBody{};
            reply.keeping.changed = true;
        }
        fetch->failure = FETCH_WRITE;
        if (!logSymlinkRefusal(fetch->log, root, reply.localPath, error)) {
            logWrite(fetch->log, LOG_NORMAL, "Can't create file '%s'!", reply.localPath.c_str());
            logWrite(fetch->log, LOG_NORMAL, "%s", std::strerror(error));
        }
        return 1;
    }
    if (continued) {
        // Whole now, it is the item's copy as a 200 would have left it.
        logWrite(fetch->log, LOG_INFO, "Went on with the %" PRId64 " bytes kept of '%s'.", start,
                 itemUrl(fetch));
        // If-Range made sure that the rest is of the version kept.
        KeptBody& kept = reply.keeping.body;
        if (reply.etag.empty())
            reply.etag = std::move(kept.etag);
        if (reply.lastModified.empty())
            reply.lastModified = std::move(kept.lastModified);
        reply.keeping.body = KeptBody{};
        reply.keeping.changed = true;
        reply.status = 200;
    }
    if (announced > 0 && sent > announced) {
        // Framed by its chunks or its close, it came whole all the same.
        logLiar(fetch, announced, sent);
    }
    logWrite(fetch->log, LOG_INFO, "%" PRId64 " Bytes received.", stored);
    reply.contentLength = stored;
    reply.body = bodyFileBytes(file);
    return 0;
}

// The kept body opened to take the rest a 206 carries; -1 when the 206 does
// not continue it: other bytes, another whole, a coding.
int continuation(const ReplyInfo& reply, ItemKeeping& keeping) {
    const KeptBody& kept = keeping.body;
    const std::optional<ContentRange> range = parseContentRange(reply.contentRange);
    if (!range || range->first != kept.length || kept.completeLength < 0 ||
        range->complete != kept.completeLength || range->last != range->complete - 1 ||
        !reply.contentEncoding.empty() ||
        (reply.framing.hasLength && reply.framing.length != range->last - range->first + 1)) {
        return -1;
    }
    return openKeptBody(keeping);
}

} // namespace

int receiveReply(ByteSource source, FetchRecord* fetch, ReplyInfo& reply) {
    std::unique_ptr<char[]> line(new (std::nothrow) char[REPLY_LINE_SIZE]);
    if (!line) {
        logWrite(fetch->log, LOG_NORMAL, "Dave, my memory is fading!");
        return 1;
    }
    std::unique_ptr<LineReader, void (*)(LineReader*)> reader(readerOpen(source), readerClose);
    if (!reader) {
        logWrite(fetch->log, LOG_NORMAL, "Dave, my memory is fading!");
        return 1;
    }
    if (receiveHeader(reader.get(), line.get(), fetch, reply) != 0) {
        return 1;
    }
    const BodyEnd end = framingBodyEnd(reply.framing, reply.status);
    FramedBody body = framedBody(end, reply.framing.length);
    int result = 0;
    // A whole body, or a copy found current, leaves nothing to go on with.
    if (reply.status == 200 || reply.status == 304) {
        dropKeptBody(reply.keeping);
    }
    const int kept =
        reply.status == 206 && reply.keeping.asked ? continuation(reply, reply.keeping) : -1;
    if (reply.status == 206 && reply.keeping.asked && kept < 0) {
        logWrite(fetch->log, LOG_INFO, "The rest of '%s' does not go on with what is kept of it.",
                 itemUrl(fetch));
        dropKeptBody(reply.keeping);
        reply.wholeAgain = true;
    }
    if (reply.status == 416 && reply.keeping.asked) {
        dropKeptBody(reply.keeping);
        reply.wholeAgain = true;
    }
    if (reply.status == 200 || kept >= 0) {
        result = receiveBody(reader.get(), line.get(), fetch, reply, body, kept);
    } else if (end != BODY_CLOSE && usesPersistentConnections(*fetch->settings)) {
        // Read and dropped, so that the connection can carry the next request;
        // a body that only the close ends is not worth waiting for.
        while (framedRead(body, reader.get(), line.get(), REPLY_LINE_SIZE) > 0) {
        }
        noteBytesAfterBody(fetch, reader.get(), body);
    }
    reply.keepConnection = result == 0 && framingKeepsConnection(reply.framing, end) &&
                           framedBodyWhole(body, reader.get());
    return result;
}
