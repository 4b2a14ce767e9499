#include "engine/fetch.h"

#include "engine/connection.h"
#include "engine/job.h"
#include "engine/metadata.h"
#include "engine/reply.h"

namespace {

// The close is abortive: the reply has been read (or is not wanted), and an
// orderly close would leave the connection in TIME_WAIT on the server, a
// minute per item, until a crawl of many small items runs out of ports or
// spends its connects looking for one.
void closeConnection(Job* job) {
    connectionClose(job->connection, true);
}

} // namespace

int fetchItem(Job* job, const UrlParts& parts, ReplyInfo& reply) {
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
    const int received = receiveReply(connectionSource(job->connection), job, reply);
    closeConnection(job);
    if (received != 0) {
        logTransferFailure(job, parts);
        return 1;
    }
    if (reply.status == 200) {
        writeHttpMetadata(reply);
    }
    return 0;
}
