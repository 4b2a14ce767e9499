#include "engine/reply.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>

#include "core/url.h"
#include "engine/bodyfile.h"
#include "engine/bodyreader.h"
#include "engine/bodysink.h"
#include "engine/connection.h"
#include "engine/fetchrecord.h"
#include "engine/linereader.h"
#include "engine/localname.h"
#include "engine/log.h"
#include "engine/mediatype.h"

namespace {

// The window is told of a body's progress at most this often, besides its
// first and its last count: a status costs a round trip to the main thread.
constexpr auto STATUS_INTERVAL = std::chrono::milliseconds(50);

// The host of the record's current URL, for messages about its server.
std::string serverName(const FetchRecord* fetch) {
    UrlParts parts;
    parseUrl(fetch->currentUrl != nullptr ? fetch->currentUrl : "", parts);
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
bool takeItemLength(void* context, const ReplyHeader& reply) {
    FetchRecord* fetch = static_cast<FetchRecord*>(context);
    const Settings& settings = *fetch->settings;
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
int receiveHeader(LineReader* reader, char* line, FetchRecord* fetch, ReplyMode mode,
                  ReplyInfo& reply) {
    HeaderReading reading{};
    reading.mode = mode;
    reading.log = fetch->log;
    reading.takeLength = takeItemLength;
    reading.context = fetch;
    switch (readReplyHeader(reader, line, reading, reply)) {
    case HEADER_READ:
    case HEADER_CUT:
        return 0;
    case HEADER_FAILED:
        logReceiveError(fetch, reader);
        break;
    case HEADER_TOO_LARGE:
        fetch->failure = FETCH_NETWORK;
        logWrite(fetch->log, LOG_NORMAL, "Header from '%s' is larger than %lld bytes, skipping",
                 serverName(fetch).c_str(), static_cast<long long>(REPLY_HEADER_LIMIT));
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

bool earlierCopyExists(const std::string& localPath) {
    struct stat status {};
    return stat(localPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The item's body file as the sink of its body, with the size limit and the
// item's progress on the way.
struct ItemBody {
    FetchRecord* fetch;
    char* block; // REPLY_LINE_SIZE bytes, for a file without a buffer
    BodyFile file;
    std::int64_t size;
    bool cut; // by the size limit
    std::chrono::steady_clock::time_point lastStatus;
};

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
    fetch->itemReceived = item->size;
    const auto now = std::chrono::steady_clock::now();
    if (now - item->lastStatus >= STATUS_INTERVAL) {
        reportProgress(fetch);
        item->lastStatus = now;
    }
    if ((settings.flags & OPT_MAX_SIZE) != 0 &&
        static_cast<std::uint64_t>(item->size) > settings.maxSize) {
        logWrite(fetch->log, LOG_NORMAL, "Max size reached, stopping download");
        item->cut = true;
        return false;
    }
    return true;
}

// Stores the body of a 200 reply; 0 when stored, 1 after logging the failure.
// A body that came shorter than the server has it (a failed receive, Stop or
// Skip, the size limit, less than the announced length) never replaces an
// earlier copy; without one it is stored, as the best there is.
int receiveBody(LineReader* reader, char* block, FetchRecord* fetch, ReplyInfo& reply,
                FramedBody& body) {
    const Settings& settings = *fetch->settings;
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
    BodyFile& file = item.file;
    if (bodyFileCreate(file, reply.localPath) != 0) {
        fetch->failure = FETCH_WRITE;
        logWrite(fetch->log, LOG_NORMAL, "Can't create file '%s'!", reply.localPath.c_str());
        return 1;
    }
    item.lastStatus = std::chrono::steady_clock::now();
    readBodyInto(body, reader, BodySink{itemSlot, itemTake, &item});
    reportProgress(fetch);
    const int writeError = bodyFileFinish(file, file.error == 0);
    if (writeError != 0) {
        bodyFileDiscard(file);
        fetch->failure = FETCH_WRITE;
        logWrite(fetch->log, LOG_NORMAL, "Can't write file '%s'!", reply.localPath.c_str());
        logWrite(fetch->log, LOG_NORMAL, "%s", std::strerror(writeError));
        return 1;
    }
    const std::int64_t stored = item.size;
    const bool cut = item.cut;
    const bool shorter = reply.contentLength > 0 && stored < reply.contentLength;
    const bool failed = readerFailed(reader) != 0;
    const bool broken = body.broken && !failed;
    const bool replacing = earlierCopyExists(reply.localPath);
    if ((cut || failed || broken || shorter) && replacing) {
        bodyFileDiscard(file);
        if (failed) {
            logReceiveError(fetch, reader);
        } else if (broken) {
            logBrokenBody(fetch, body);
        } else if (shorter) {
            fetch->failure = FETCH_RESET;
            logLiar(fetch, reply.contentLength, stored);
        }
        return 1;
    }
    // A body cut by a failed receive is stored all the same, without dates.
    // A converted copy's original bytes are an earlier body's.
    discardOriginalCopy(reply.localPath);
    if (bodyFileStore(file, reply.localPath, replacing) != 0) {
        fetch->failure = FETCH_WRITE;
        logWrite(fetch->log, LOG_NORMAL, "Can't create file '%s'!", reply.localPath.c_str());
        return 1;
    }
    if (failed) {
        logReceiveError(fetch, reader);
        return 1;
    }
    if (broken) {
        logBrokenBody(fetch, body);
        return 1;
    }
    if (reply.contentLength != 0 && reply.contentLength != stored) {
        // Stored as the best there is; a reply that broke off is worth
        // another attempt all the same.
        if (shorter && !cut)
            fetch->failure = FETCH_RESET;
        logLiar(fetch, reply.contentLength, stored);
    }
    logWrite(fetch->log, LOG_INFO, "%" PRId64 " Bytes received.", stored);
    reply.truncated = cut || shorter;
    reply.contentLength = stored;
    reply.body = bodyFileBytes(file);
    return 0;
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
    const ReplyMode mode =
        usesPersistentConnections(*fetch->settings) ? REPLY_FRAMED : REPLY_TO_CLOSE;
    if (receiveHeader(reader.get(), line.get(), fetch, mode, reply) != 0) {
        return 1;
    }
    const BodyEnd end = replyBodyEnd(mode, reply.framing, reply.status);
    FramedBody body = framedBody(end, reply.framing.length);
    int result = 0;
    if (reply.status == 200) {
        result = receiveBody(reader.get(), line.get(), fetch, reply, body);
    } else if (end != BODY_CLOSE) {
        // Read and dropped, so that the connection can carry the next request;
        // a body that only the close ends is not worth waiting for.
        while (framedRead(body, reader.get(), line.get(), REPLY_LINE_SIZE) > 0) {
        }
    }
    reply.keepConnection = result == 0 && framingKeepsConnection(reply.framing, end) &&
                           framedBodyWhole(body, reader.get());
    return result;
}
