#include "engine/fetch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/connection.h"
#include "engine/fetchrecord.h"
#include "engine/linereader.h"
#include "engine/log.h"
#include "engine/metadata.h"
#include "engine/reply.h"

namespace {

// The close is abortive: the reply has been read (or is not wanted), and an
// orderly close would leave the connection in TIME_WAIT on the server, a
// minute per item, until a crawl of many small items runs out of ports or
// spends its connects looking for one.
void closeConnection(FetchRecord* fetch) {
    connectionClose(fetch->connection, true);
    fetch->connectionTarget.clear();
}

// A new connection for the item; 0, or 1 when it failed (logged) or Stop has
// come meanwhile.
int openFor(FetchRecord* fetch, const UrlParts& parts, const std::string& target) {
    closeConnection(fetch);
    if (openConnection(fetch, parts) != 0) {
        return 1;
    }
    if (fetch->stopRequested) {
        closeConnection(fetch);
        return 1;
    }
    fetch->connectionTarget = target;
    return 0;
}

// Receives the reply, and writes the dates of a stored body; 0 when the reply
// was read. The connection stays open only for a reply that leaves it ready
// for the next request.
int receiveAndStore(FetchRecord* fetch, const UrlParts& parts, ByteSource source,
                    ReplyInfo& reply) {
    const int received = receiveReply(source, fetch, reply);
    if (received != 0 || !reply.keepConnection) {
        closeConnection(fetch);
    }
    if (received != 0) {
        logTransferFailure(fetch, parts);
        return 1;
    }
    // The data ended before a status line: the server took the request and
    // closed, as it may when it is overloaded or going down.
    if (reply.status == 0) {
        fetch->failure = FETCH_RESET;
        logWrite(fetch->log, LOG_NORMAL, "Server closed the connection without a reply!");
        return 1;
    }
    if (reply.status == 200) {
        writeHttpMetadata(reply);
    }
    return 0;
}

// The reply's first bytes, received before its reader takes over, so that a
// kept connection that the server has closed meanwhile is told apart from a
// reply that fails; the reader then gets them back first.
struct FirstBlock {
    Connection* connection;
    char data[READER_BUFFER_SIZE];
    long count; // what the first receive gave
    int error;
    std::size_t delivered;
};

void receiveFirst(FirstBlock& first, Connection& connection) {
    first.connection = &connection;
    first.count = connectionReceive(connection, first.data, sizeof first.data);
    first.error = errno;
    first.delivered = 0;
}

long receiveAfterFirst(void* context, char* dest, std::size_t size) {
    auto* first = static_cast<FirstBlock*>(context);
    // The reader asks no more once the data has ended or failed.
    if (first->count <= 0) {
        errno = first->error;
        return first->count;
    }
    const std::size_t left = static_cast<std::size_t>(first->count) - first->delivered;
    if (left == 0) {
        return connectionReceive(*first->connection, dest, size);
    }
    const std::size_t count = std::min(left, size);
    std::memcpy(dest, first->data + first->delivered, count);
    first->delivered += count;
    return static_cast<long>(count);
}

// One request and its reply on a persistent connection: the connection left
// open by the item before is used when it leads to the same server, and kept
// open after the reply when the reply allows.
int fetchPersistent(FetchRecord* fetch, const UrlParts& parts, ReplyInfo& reply) {
    const std::string target = connectionTarget(*fetch->settings, parts);
    // A kept connection is no use any more when Stop or Skip has shut it
    // down, or when the server has closed it or sent more than its reply.
    bool reused = connectionIsOpen(fetch->connection) && fetch->connectionTarget == target &&
                  !fetch->connection.aborted && !connectionHasInput(fetch->connection);
    if (!reused && openFor(fetch, parts, target) != 0) {
        return 1;
    }
    readHttpMetadata(reply);
    if (fetch->stopRequested) {
        closeConnection(fetch);
        return 1;
    }
    std::string request;
    if (prepareRequest(fetch, parts, reply.lastModified, fetch->currentUrl, request) != 0) {
        closeConnection(fetch);
        return 1;
    }
    FirstBlock first{};
    for (;;) {
        const bool sent = connectionSend(fetch->connection, request.data(), request.size()) == 0;
        if (sent) {
            receiveFirst(first, fetch->connection);
        }
        // The server may close a kept connection while it is idle; the request
        // then fails before any byte of a reply, and a GET can go again, once,
        // on a new connection. Not after Stop or Skip, which fail it the same way.
        const bool noReply = !sent || first.count <= 0;
        if (noReply && reused && !fetch->connection.aborted) {
            reused = false;
            if (openFor(fetch, parts, target) != 0) {
                return 1;
            }
            continue;
        }
        if (!sent) {
            reportSendFailure(fetch);
            logTransferFailure(fetch, parts);
            fetch->connectionTarget.clear();
            return 1;
        }
        break;
    }
    return receiveAndStore(fetch, parts, ByteSource{receiveAfterFirst, &first}, reply);
}

} // namespace

int fetchItem(FetchRecord* fetch, const UrlParts& parts, ReplyInfo& reply) {
    if (usesPersistentConnections(*fetch->settings)) {
        return fetchPersistent(fetch, parts, reply);
    }
    if (openConnection(fetch, parts) != 0) {
        return 1;
    }
    readHttpMetadata(reply);
    if (fetch->stopRequested) {
        closeConnection(fetch);
        return 1;
    }
    if (sendRequest(fetch, parts, reply.lastModified, fetch->currentUrl) != 0) {
        logTransferFailure(fetch, parts);
        return 1;
    }
    return receiveAndStore(fetch, parts, connectionSource(fetch->connection), reply);
}
