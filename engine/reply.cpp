#include "engine/reply.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <sys/stat.h>

#include "engine/bodyfile.h"
#include "engine/bodyreader.h"
#include "engine/connection.h"
#include "crawl/job.h"
#include "engine/linereader.h"
#include "engine/localname.h"
#include "engine/log.h"
#include "engine/mediatype.h"
#include "core/url.h"
#include "platform/text.h"

namespace {

constexpr const char* KNOWN_HEADERS[] = {"Content-Type",  "Content-Length", "Date",  "Expires",
                                         "Last-Modified", "Location",       "Server"};
enum HeaderIndex {
    HEADER_CONTENT_TYPE,
    HEADER_CONTENT_LENGTH,
    HEADER_DATE,
    HEADER_EXPIRES,
    HEADER_LAST_MODIFIED,
    HEADER_LOCATION,
};

constexpr int LINE_BUFFER_SIZE = 4096;
// The status line and the header lines together, with their line ends. Bytes,
// not lines: a reply may well carry hundreds of Set-Cookie or Link lines.
constexpr std::int64_t HEADER_LIMIT = 64 * 1024;
// The window is told of a body's progress at most this often, besides its
// first and its last count: a status costs a round trip to the main thread.
constexpr auto STATUS_INTERVAL = std::chrono::milliseconds(50);

// Decimal conversion of an optional sign and the leading digits; 0 when there
// are none, held to the 64-bit range.
std::int64_t leadingNumber(const char* text) {
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    std::int64_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        const int digit = *text - '0';
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
        ++text;
    }
    return negative ? -value : value;
}

void copyCut(std::string& field, const char* value, std::size_t width) {
    field.assign(value, strnlen(value, width - 1));
}

// The host of the job's current URL, for messages about its server.
std::string serverName(const Job* job) {
    UrlParts parts;
    parseUrl(job->currentUrl != nullptr ? job->currentUrl : "", parts);
    std::string host = parts.host != nullptr ? parts.host : "";
    freeUrlParts(parts);
    return host;
}

void logReceiveError(Job* job, const LineReader* reader) {
    errno = reader->error;
    logWrite(job->log, LOG_NORMAL, "Error receiving data: %s!", socketErrorText());
}

void logBrokenBody(Job* job) {
    logWrite(job->log, LOG_NORMAL, "Server sent a broken chunked body!");
}

void logLiar(Job* job, std::int64_t announced, std::int64_t stored) {
    logWrite(job->log, LOG_NORMAL,
             "Server said it'd send %" PRId64 " bytes, but sent %" PRId64 " bytes instead. Liar!",
             announced, stored);
}

// A reply that comes before the real one, on a persistent connection.
bool isInterim(std::int32_t status) {
    return status >= 100 && status <= 199;
}

// Reads the status line and the headers; 0 when the header has been read,
// 1 after logging why the item fails. On a persistent connection interim
// replies are read past, and what ends the body goes into `framing`.
int receiveHeader(LineReader* reader, char* line, Job* job, ReplyInfo& reply,
                  ReplyFraming& framing) {
    const Settings& settings = *job->settings;
    const bool persistent = usesPersistentConnections(settings);
    reply.status = 0;
    while (!readerAtEnd(reader)) {
        if (readerGetLine(reader, line, LINE_BUFFER_SIZE) == nullptr) {
            if (readerFailed(reader)) {
                logReceiveError(job, reader);
                return 1;
            }
            logWrite(job->log, LOG_DEBUG, "* EOF this soon?");
            continue;
        }
        if (readerConsumed(reader) > HEADER_LIMIT) {
            logWrite(job->log, LOG_NORMAL, "Header from '%s' is larger than %lld bytes, skipping",
                     serverName(job).c_str(), static_cast<long long>(HEADER_LIMIT));
            return 1;
        }
        if (line[0] == '\0') {
            logWrite(job->log, LOG_DEBUG, "* End of header.");
            if (persistent && isInterim(reply.status)) {
                reply.status = 0;
                continue;
            }
            break;
        }
        if (reply.status == 0) {
            logWrite(job->log, LOG_REPLIES, "%s", line);
            if (!startsWithNoCase(line, "HTTP/")) {
                logWrite(job->log, LOG_NORMAL, "Shut her down, Scotty, she's sucking mud again!");
                return 1;
            }
            if (!startsWithNoCase(line, "HTTP/1.")) {
                logWrite(job->log, LOG_NORMAL, "Server uses unsupported protocol version!");
                return 1;
            }
            framingStatusLine(framing, line);
            const char* code = std::strchr(line, ' ');
            if (code == nullptr) {
                code = line + std::strlen(line);
            }
            while (*code == ' ') {
                ++code;
            }
            reply.status = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(leadingNumber(code), INT32_MIN, INT32_MAX));
            if (reply.status != 200) {
                logWrite(job->log, LOG_INFO, "Server says: '%s'", code);
            }
            continue;
        }
        const char* value = nullptr;
        const int index = matchHeader(line, &value);
        logWrite(job->log, LOG_REPLIES, "%s", line);
        // The headers of an interim reply say nothing about the item.
        if (persistent && isInterim(reply.status)) {
            continue;
        }
        framingHeader(framing, line);
        switch (index) {
        case HEADER_CONTENT_TYPE:
            copyCut(reply.contentType, value, REPLY_TYPE_WIDTH);
            break;
        case HEADER_CONTENT_LENGTH:
            reply.contentLength = leadingNumber(value);
            if ((settings.flags & OPT_MAX_SIZE) != 0 &&
                static_cast<std::uint64_t>(reply.contentLength) > settings.maxSize) {
                logWrite(job->log, LOG_NORMAL, "Item too large (%" PRId64 " bytes), skipping",
                         reply.contentLength);
                return 1;
            }
            job->status.itemSize = reply.contentLength;
            break;
        case HEADER_DATE:
            copyCut(reply.date, value, REPLY_DATE_WIDTH);
            break;
        case HEADER_EXPIRES:
            copyCut(reply.expires, value, REPLY_DATE_WIDTH);
            break;
        case HEADER_LAST_MODIFIED:
            copyCut(reply.lastModified, value, REPLY_DATE_WIDTH);
            break;
        case HEADER_LOCATION:
            copyCut(reply.location, value, REPLY_LOCATION_WIDTH);
            break;
        default:
            break;
        }
    }
    return 0;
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

// Stores the body of a 200 reply; 0 when stored, 1 after logging the failure.
// A body that came shorter than the server has it (a failed receive, Stop or
// Skip, the size limit, less than the announced length) never replaces an
// earlier copy; without one it is stored, as the best there is.
int receiveBody(LineReader* reader, char* block, Job* job, ReplyInfo& reply, FramedBody& body) {
    const Settings& settings = *job->settings;
    job->status.itemReceived = 0;
    sendStatus(job);
    if (!reply.htmlLocalPath.empty() && isHtmlMediaType(reply.contentType))
        reply.localPath = reply.htmlLocalPath;
    else if (!reply.cssLocalPath.empty() && isCssMediaType(reply.contentType))
        reply.localPath = reply.cssLocalPath;
    // A browser's names may need a stored file's name for a directory.
    if (settings.web.convert != 0)
        makeItemDirectories(settings.dataPath, reply.localPath);
    BodyFile file;
    if (bodyFileCreate(file, reply.localPath) != 0) {
        logWrite(job->log, LOG_NORMAL, "Can't create file '%s'!", reply.localPath.c_str());
        return 1;
    }
    std::int64_t size = 0;
    bool cut = false;
    auto lastStatus = std::chrono::steady_clock::now();
    for (;;) {
        std::size_t room = 0;
        char* slot = bodyFileSlot(file, block, LINE_BUFFER_SIZE, room);
        if (slot == nullptr) {
            break;
        }
        room = receiveRoom(settings, size, room);
        const int count = framedRead(body, reader, slot, static_cast<int>(room));
        if (count == 0) {
            break;
        }
        if (bodyFileCommit(file, slot, static_cast<std::size_t>(count)) != 0) {
            break;
        }
        size += count;
        job->status.itemReceived = size;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastStatus >= STATUS_INTERVAL) {
            sendStatus(job);
            lastStatus = now;
        }
        if ((settings.flags & OPT_MAX_SIZE) != 0 &&
            static_cast<std::uint64_t>(size) > settings.maxSize) {
            logWrite(job->log, LOG_NORMAL, "Max size reached, stopping download");
            cut = true;
            break;
        }
    }
    sendStatus(job);
    const int writeError = bodyFileFinish(file, file.error == 0);
    if (writeError != 0) {
        bodyFileDiscard(file);
        logWrite(job->log, LOG_NORMAL, "Can't write file '%s'!", reply.localPath.c_str());
        logWrite(job->log, LOG_NORMAL, "%s", std::strerror(writeError));
        return 1;
    }
    const std::int64_t stored = size;
    const bool shorter = reply.contentLength > 0 && stored < reply.contentLength;
    const bool failed = readerFailed(reader) != 0;
    const bool broken = body.broken && !failed;
    const bool replacing = earlierCopyExists(reply.localPath);
    if ((cut || failed || broken || shorter) && replacing) {
        bodyFileDiscard(file);
        if (failed) {
            logReceiveError(job, reader);
        } else if (broken) {
            logBrokenBody(job);
        } else if (shorter) {
            logLiar(job, reply.contentLength, stored);
        }
        return 1;
    }
    // A body cut by a failed receive is stored all the same, without dates.
    // A converted copy's original bytes are an earlier body's.
    discardOriginalCopy(reply.localPath);
    if (bodyFileStore(file, reply.localPath, replacing) != 0) {
        logWrite(job->log, LOG_NORMAL, "Can't create file '%s'!", reply.localPath.c_str());
        return 1;
    }
    if (failed) {
        logReceiveError(job, reader);
        return 1;
    }
    if (broken) {
        logBrokenBody(job);
        return 1;
    }
    if (reply.contentLength != 0 && reply.contentLength != stored) {
        logLiar(job, reply.contentLength, stored);
    }
    logWrite(job->log, LOG_INFO, "%" PRId64 " Bytes received.", stored);
    reply.truncated = cut || shorter;
    reply.contentLength = stored;
    reply.body = bodyFileBytes(file);
    return 0;
}

} // namespace

int matchHeader(const char* line, const char** value) {
    for (int index = 0; index < static_cast<int>(std::size(KNOWN_HEADERS)); ++index) {
        const std::string_view name = KNOWN_HEADERS[index];
        if (!startsWithNoCase(line, name) || line[name.size()] != ':') {
            continue;
        }
        const char* start = std::strchr(line, ' ');
        if (start == nullptr) {
            start = line + std::strlen(line);
        }
        while (*start == ' ') {
            ++start;
        }
        *value = start;
        return index;
    }
    return -1;
}

int receiveReply(ByteSource source, Job* job, ReplyInfo& reply) {
    std::unique_ptr<char[]> line(new (std::nothrow) char[LINE_BUFFER_SIZE]);
    if (!line) {
        logWrite(job->log, LOG_NORMAL, "Dave, my memory is fading!");
        return 1;
    }
    std::unique_ptr<LineReader, void (*)(LineReader*)> reader(readerOpen(source), readerClose);
    if (!reader) {
        logWrite(job->log, LOG_NORMAL, "Dave, my memory is fading!");
        return 1;
    }
    ReplyFraming framing{};
    if (receiveHeader(reader.get(), line.get(), job, reply, framing) != 0) {
        return 1;
    }
    if (!usesPersistentConnections(*job->settings)) {
        // One reply per connection: the body is all that comes until the close.
        if (reply.status != 200) {
            return 0;
        }
        FramedBody body = framedBody(BODY_CLOSE, 0);
        return receiveBody(reader.get(), line.get(), job, reply, body);
    }
    const BodyEnd end = framingBodyEnd(framing, reply.status);
    FramedBody body = framedBody(end, framing.length);
    int result = 0;
    if (reply.status == 200) {
        result = receiveBody(reader.get(), line.get(), job, reply, body);
    } else if (end != BODY_CLOSE) {
        // Read and dropped, so that the connection can carry the next request;
        // a body that only the close ends is not worth waiting for.
        while (framedRead(body, reader.get(), line.get(), LINE_BUFFER_SIZE) > 0) {
        }
    }
    reply.keepConnection =
        result == 0 && framingKeepsConnection(framing, end) && framedBodyWhole(body, reader.get());
    return result;
}
