/*
 * Keeps the one status block of a job and hands it to the job's listener. Every entry point takes
 * `statusLock`, changes its fields and sends the whole block with the lock still held, so calls
 * from the worker and from the slots reach the listener one at a time.
 */
#include "crawl/jobstatus.h"

#include "crawl/job.h"
#include "engine/fetchrecord.h"

namespace {

// With `statusLock` held.
void sendLocked(Job* job) {
    job->status.url = job->currentUrl;
    // An item taken ahead counts as processed in the list before its turn is shown: with 10
    // processed, 5 pending and 2 ahead, 8 are sent as tried and 7 as pending.
    job->status.pagesTried = static_cast<std::int64_t>(job->urls.processed) - job->takenAhead;
    job->status.pending = static_cast<std::int64_t>(job->urls.pending) + job->takenAhead;
    if (job->events)
        job->events->status(job->status);
}

void forwardProgress(Job* job, const FetchRecord& slot) {
    // Turns other slots away without the lock; the look under the lock decides.
    if (job->fetchSlots.shown.load(std::memory_order_relaxed) != &slot)
        return;
    {
        std::lock_guard guard(job->fetchSlots.lock);
        if (job->fetchSlots.shown != &slot)
            return;
    }
    // `fetchSlots.lock` is already released: the two locks are not held together here.
    std::lock_guard guard(job->statusLock);
    job->status.url = slot.currentUrl;
    job->status.itemSize = slot.itemSize;
    job->status.itemReceived = slot.itemReceived;
    if (job->events)
        job->events->status(job->status);
}

} // namespace

void reportItemProgress(void* context, const FetchRecord& record) {
    auto* job = static_cast<Job*>(context);
    if (&record != &job->fetch) {
        forwardProgress(job, record);
        return;
    }
    std::lock_guard guard(job->statusLock);
    job->status.itemSize = record.itemSize;
    job->status.itemReceived = record.itemReceived;
    sendLocked(job);
}

void sendItemStatus(Job* job, std::int64_t size, std::int64_t received) {
    std::lock_guard guard(job->statusLock);
    job->status.itemSize = size;
    job->status.itemReceived = received;
    sendLocked(job);
}

void countRetrieved(Job* job, std::int64_t bytes) {
    std::lock_guard guard(job->statusLock);
    job->status.totalReceived += bytes;
    job->status.pagesRetrieved += 1;
    sendLocked(job);
}

void countFailed(Job* job) {
    std::lock_guard guard(job->statusLock);
    job->status.itemsFailed += 1;
    sendLocked(job);
}
