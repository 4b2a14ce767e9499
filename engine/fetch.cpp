#include "engine/fetch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/connection.h"
#include "engine/fetchrecord.h"
#include "engine/linereader.h"
#include "engine/localname.h"
#include "engine/log.h"
#include "engine/metadata.h"
#include "engine/reply.h"
#include "engine/validators.h"
#include "engine/wirecapture.h"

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
    // The stored date was the request's. A new body without a Last-Modified
    // of its own must not take the old copy's: a later run would ask with a
    // date older than the body and be told it is unchanged.
    std::string storedDate = std::move(reply.lastModified);
    reply.lastModified.clear();
    const int received = receiveReply(source, fetch, reply);
    const char* cut = nullptr;
    // By its text: each file may hold a copy of the rule's name.
    if (reply.refusal != nullptr && std::string_view(reply.refusal) == SIZE_LIMIT_RULE)
        cut = "length";
    else if (received != 0)
        cut = wireCutReason(*fetch);
    wireEnd(fetch, {reply.status, cut});
    if (reply.status != 200 && reply.lastModified.empty()) {
        reply.lastModified = std::move(storedDate);
    }
    if (received != 0 || !reply.keepConnection || !usesPersistentConnections(*fetch->settings)) {
        closeConnection(fetch);
    }
    if (received != 0) {
        logTransferFailure(fetch, parts);
        return 1;
    }
    if (reply.status == 200) {
        writeHttpMetadata(fetch->settings->dataPath.value_or(""), reply, fetch->log);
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

// Reads what is stored of the item: the date of its copy, and its entity
// tag only while the copy it belongs to is there.
// A copy that link conversion rewrote, with neither the references its
// server's bytes held kept in the journal nor those bytes beside it (an older
// run's original copy), can only be read again from its server: it is asked
// for whole.
void readStoredCopy(const std::string& root, ReplyInfo& reply) {
    if (readHttpMetadata(root, reply) != 0) {
        reply.stored.etag.clear();
        return;
    }
    if (!reply.stored.referencesKept && reply.stored.converted &&
        storedOriginalPath(root, reply.localPath) == reply.localPath) {
        reply.lastModified.clear();
        reply.stored.etag.clear();
    }
}

// Whether the stored copy is still current (asked with -U alone); with a kept body, the
// rest of it, as long as the server can tell that the rest belongs to the
// same version. A kept body that cannot be gone on with is dropped, and the
// item asked for whole.
RequestConditions persistentConditions(ReplyInfo& reply) {
    RequestConditions conditions;
    conditions.ifModifiedSince = reply.lastModified;
    if (validEntityTag(reply.stored.etag)) {
        conditions.ifNoneMatch = reply.stored.etag;
    }
    ItemKeeping& keeping = reply.keeping;
    keeping.asked = false;
    if (keeping.body.name.empty()) {
        return conditions;
    }
    // Without the length of the whole, no range could be told to complete it.
    const KeptBody& kept = keeping.body;
    std::string ifRange = ifRangeValidator(kept.etag, kept.lastModified, kept.date);
    if (ifRange.empty() || kept.completeLength < 0 || !keptBodyPresent(keeping)) {
        dropKeptBody(keeping);
        return conditions;
    }
    conditions.rangeFrom = kept.length;
    conditions.ifRange = std::move(ifRange);
    keeping.asked = true;
    return conditions;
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
    readStoredCopy(fetch->settings->dataPath.value_or(""), reply);
    if (fetch->stopRequested) {
        closeConnection(fetch);
        return 1;
    }
    const ReplyInfo asked = reply;
    std::string request;
    if (prepareRequest(fetch, parts, persistentConditions(reply), fetch->currentUrl,
                       REQUEST_PERSISTENT, request) != 0) {
        closeConnection(fetch);
        return 1;
    }
    FirstBlock first{};
    for (;;) {
        const bool sent = sendRequestText(fetch, request, fetch->currentUrl) == 0;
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
    const int received =
        receiveAndStore(fetch, parts, ByteSource{receiveAfterFirst, &first}, reply);
    if (received != 0 || !reply.wholeAgain || fetch->stopRequested) {
        return received;
    }
    // The kept body is gone: the item is asked for whole, once.
    ItemKeeping keeping = reply.keeping;
    reply = asked;
    reply.keeping = keeping;
    return fetchPersistent(fetch, parts, reply);
}

// The classic mode asks as it always has: with -U, by the stored date alone.
RequestConditions classicConditions(const ReplyInfo& reply) {
    RequestConditions conditions;
    conditions.ifModifiedSince = reply.lastModified;
    return conditions;
}

// A server that speaks only HTTP/1.1 answers the classic request with 505:
// it gets the same request once more, in HTTP/1.1, on a connection of its own.
int askAgainInHttp11(FetchRecord* fetch, const UrlParts& parts, ReplyInfo& reply) {
    logWrite(fetch->log, LOG_INFO, "Server refuses HTTP/1.0, asking again in HTTP/1.1...");
    if (openConnection(fetch, parts) != 0) {
        return 1;
    }
    std::string request;
    if (fetch->stopRequested ||
        prepareRequest(fetch, parts, classicConditions(reply), fetch->currentUrl,
                       REQUEST_HTTP11_ONCE, request) != 0) {
        closeConnection(fetch);
        return 1;
    }
    if (sendRequestText(fetch, request, fetch->currentUrl) != 0) {
        reportSendFailure(fetch);
        logTransferFailure(fetch, parts);
        return 1;
    }
    return receiveAndStore(fetch, parts, connectionSource(fetch->connection), reply);
}

// The classic mode: a new connection for the item, and an HTTP/1.0 request.
// It never asks for a part of an item: a kept body is fetched whole again.
int fetchClassic(FetchRecord* fetch, const UrlParts& parts, ReplyInfo& reply) {
    dropKeptBody(reply.keeping);
    if (openConnection(fetch, parts) != 0) {
        return 1;
    }
    readStoredCopy(fetch->settings->dataPath.value_or(""), reply);
    if (fetch->stopRequested) {
        closeConnection(fetch);
        return 1;
    }
    if (sendRequest(fetch, parts, classicConditions(reply), fetch->currentUrl) != 0) {
        logTransferFailure(fetch, parts);
        return 1;
    }
    // What the refused request's reply leaves in the record is not the item's.
    const ReplyInfo asked = reply;
    const int received = receiveAndStore(fetch, parts, connectionSource(fetch->connection), reply);
    if (received != 0 || reply.status != 505 || fetch->stopRequested) {
        return received;
    }
    reply = asked;
    return askAgainInHttp11(fetch, parts, reply);
}

} // namespace

int fetchItem(FetchRecord* fetch, const UrlParts& parts, ReplyInfo& reply) {
    if (usesPersistentConnections(*fetch->settings)) {
        return fetchPersistent(fetch, parts, reply);
    }
    return fetchClassic(fetch, parts, reply);
}
