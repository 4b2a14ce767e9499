#include "engine/fetch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/connection.h"
#include "crawl/job.h"
#include "engine/linereader.h"
#include "engine/metadata.h"
#include "engine/reply.h"

namespace {

// The close is abortive: the reply has been read (or is not wanted), and an
// orderly close would leave the connection in TIME_WAIT on the server, a
// minute per item, until a crawl of many small items runs out of ports or
// spends its connects looking for one.
void closeConnection(Job* job) {
    connectionClose(job->connection, true);
    job->connectionTarget.clear();
}

// A new connection for the item; 0, or 1 when it failed (logged) or Stop has
// come meanwhile.
int openFor(Job* job, const UrlParts& parts, const std::string& target) {
    closeConnection(job);
    if (openConnection(job, parts) != 0) {
        return 1;
    }
    if (job->stopRequested) {
        closeConnection(job);
        return 1;
    }
    job->connectionTarget = target;
    return 0;
}

// Receives the reply, and writes the dates of a stored body; 0 when the reply
// was read. The connection stays open only for a reply that leaves it ready
// for the next request.
int receiveAndStore(Job* job, const UrlParts& parts, ByteSource source, ReplyInfo& reply) {
    const int received = receiveReply(source, job, reply);
    if (received != 0 || !reply.keepConnection) {
        closeConnection(job);
    }
    if (received != 0) {
        logTransferFailure(job, parts);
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
int fetchPersistent(Job* job, const UrlParts& parts, ReplyInfo& reply) {
    const std::string target = connectionTarget(*job->settings, parts);
    // A kept connection is no use any more when Stop or Skip has shut it
    // down, or when the server has closed it or sent more than its reply.
    bool reused = connectionIsOpen(job->connection) && job->connectionTarget == target &&
                  !job->connection.aborted && !connectionHasInput(job->connection);
    if (!reused && openFor(job, parts, target) != 0) {
        return 1;
    }
    readHttpMetadata(reply);
    if (job->stopRequested) {
        closeConnection(job);
        return 1;
    }
    std::string request;
    if (prepareRequest(job, parts, reply.lastModified, job->currentUrl, request) != 0) {
        closeConnection(job);
        return 1;
    }
    FirstBlock first{};
    for (;;) {
        const bool sent = connectionSend(job->connection, request.data(), request.size()) == 0;
        if (sent) {
            receiveFirst(first, job->connection);
        }
        // The server may close a kept connection while it is idle; the request
        // then fails before any byte of a reply, and a GET can go again, once,
        // on a new connection. Not after Stop or Skip, which fail it the same way.
        const bool noReply = !sent || first.count <= 0;
        if (noReply && reused && !job->connection.aborted) {
            reused = false;
            if (openFor(job, parts, target) != 0) {
                return 1;
            }
            continue;
        }
        if (!sent) {
            reportSendFailure(job);
            logTransferFailure(job, parts);
            job->connectionTarget.clear();
            return 1;
        }
        break;
    }
    return receiveAndStore(job, parts, ByteSource{receiveAfterFirst, &first}, reply);
}

} // namespace

int fetchItem(Job* job, const UrlParts& parts, ReplyInfo& reply) {
    if (usesPersistentConnections(*job->settings)) {
        return fetchPersistent(job, parts, reply);
    }
    if (openConnection(job, parts) != 0) {
        return 1;
    }
    readHttpMetadata(reply);
    if (job->stopRequested) {
        closeConnection(job);
        return 1;
    }
    if (sendRequest(job, parts, reply.lastModified, job->currentUrl) != 0) {
        logTransferFailure(job, parts);
        return 1;
    }
    return receiveAndStore(job, parts, connectionSource(job->connection), reply);
}
