/*
 * Drives one job from its journal start to its deletion: the list is worked off either ahead over
 * persistent connections or one URL at a time, and the log stays open until the journal has ended.
 */
#include "crawl/worker.h"

#include "crawl/ahead.h"
#include "crawl/convertwalk.h"
#include "crawl/item.h"
#include "crawl/job.h"
#include "crawl/jobjournal.h"
#include "crawl/jobwarc.h"
#include "engine/connection.h"
#include "engine/reply.h"

void processUrls(Job* job) {
    if (usesPersistentConnections(*job->settings)) {
        processUrlsAhead(job, job->settings->web.connections);
    } else {
        // Stop is looked at here only between items, so one already taken still reaches endItem.
        while (!job->stopRequested) {
            UrlNode* node = urlListTake(job->urls);
            if (node == nullptr)
                break;
            ReplyInfo reply{};
            journalItemTaken(job, *node, reply);
            announceItem(job->log, *node);
            beginItem(job, *node, 0, 0);
            ItemLinks links;
            const ItemFetch fetched = fetchUrl(job, &job->fetch, *node, reply, links);
            endItem(job, *node, fetched, job->fetch.failure, reply, links);
        }
    }
    job->currentUrl = "";
    sendItemStatus(job, 0, 0);
    urlListFree(job->urls);
}

void jobThread(Job* job) {
    journalJobStart(job);
    warcJobStart(job);
    processUrls(job);
    if (job->settings->web.convert != 0)
        convertStoredPages(job);
    journalJobEnd(job);
    logWrite(job->log, LOG_INFO, "Done.");
    logClose(job->log);
    job->log = nullptr;
    if (job->events)
        job->events->jobDone();
    // The job must outlive jobDone, and nobody may use the pointer after this.
    delete job;
}
