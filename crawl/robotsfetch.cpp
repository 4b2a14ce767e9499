#include "crawl/robotsfetch.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/connection.h"
#include "engine/fetchrecord.h"
#include "engine/linereader.h"
#include "crawl/robots.h"
#include "core/url.h"
#include "platform/text.h"

namespace {

// Crawlers follow at least five redirects of a robots.txt; a longer chain
// counts as no robots.txt at all.
constexpr int ROBOTS_REDIRECTS = 5;
constexpr int LINE_SIZE = 4096;
// The status line and headers together, as for any reply.
constexpr std::int64_t HEADER_LIMIT = 64 * 1024;

struct RobotsReply {
    int status = 0;
    std::string location;
};

// The status code of a status line, or 0 when it is none.
int statusOf(const char* line) {
    if (!startsWithNoCase(line, "HTTP/1."))
        return 0;
    const char* code = std::strchr(line, ' ');
    return code != nullptr ? std::atoi(code + 1) : 0;
}

// 0 with the status and Location in `reply`; non-zero when no whole header came.
int readHeader(LineReader* reader, RobotsReply& reply) {
    char line[LINE_SIZE];
    while (readerGetLine(reader, line, LINE_SIZE) != nullptr) {
        if (readerConsumed(reader) > HEADER_LIMIT)
            return 1;
        if (line[0] == '\0')
            return reply.status == 0 ? 1 : 0;
        if (reply.status == 0) {
            reply.status = statusOf(line);
            if (reply.status == 0)
                return 1;
            continue;
        }
        constexpr std::string_view LOCATION = "Location:";
        if (startsWithNoCase(line, LOCATION))
            reply.location = trimAsciiWhitespace(std::string_view(line).substr(LOCATION.size()));
    }
    return 1;
}

void readBody(LineReader* reader, std::string& text) {
    char block[LINE_SIZE];
    while (text.size() < ROBOTS_MAX_BYTES) {
        const std::size_t room =
            std::min<std::size_t>(sizeof block, ROBOTS_MAX_BYTES - text.size());
        const int count = readerRead(reader, block, static_cast<int>(room));
        if (count <= 0)
            break;
        text.append(block, static_cast<std::size_t>(count));
    }
}

// One request on a connection of its own; 0 when a reply header came.
int exchange(FetchRecord* fetch, const UrlParts& parts, const std::string& url, RobotsReply& reply,
             std::string& text) {
    if (openConnection(fetch, parts) != 0)
        return 1;
    if (fetch->stopRequested) {
        connectionClose(fetch->connection, true);
        return 1;
    }
    if (sendRequest(fetch, parts, std::string(), url.c_str()) != 0)
        return 1;
    std::unique_ptr<LineReader, void (*)(LineReader*)> reader(
        readerOpen(connectionSource(fetch->connection)), readerClose);
    int result = 1;
    if (reader && readHeader(reader.get(), reply) == 0) {
        result = 0;
        if (reply.status >= 200 && reply.status < 300)
            readBody(reader.get(), text);
    }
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
        RobotsReply reply;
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
