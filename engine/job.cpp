#include "engine/job.h"

#include <pthread.h>

#include <cstring>
#include <new>

namespace {

constexpr std::size_t WORKER_STACK_SIZE = 256000;

void* workerEntry(void* job) {
    jobThread(static_cast<Job*>(job));
    return nullptr;
}

} // namespace

Job* startJob(const Settings& settings, const std::string& url, HWND window) {
    LogSink* log = logOpen(settings.logPath, window, settings.logMask);
    Job* job = new (std::nothrow) Job{};
    if (job == nullptr) {
        logWrite(log, LOG_NORMAL, "Dave, my memory is fading!");
        logClose(log);
        return nullptr;
    }
    job->settings = &settings;
    job->log = log;
    job->currentDepth = 1;
    job->startUrl = url.substr(0, URL_WIDTH - 1);
    job->window = window;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, WORKER_STACK_SIZE);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, workerEntry, job);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        logWrite(log, LOG_NORMAL, "Can't start worker thread: %s!", std::strerror(failed));
        logClose(log);
        delete job;
        return nullptr;
    }
    return job;
}

int stopJob(Job* job) {
    job->stopRequested = 1;
    connectionAbort(job->connection);
    std::lock_guard guard(job->fetchSlots.lock);
    for (Job* slot : job->fetchSlots.records) {
        slot->stopRequested = 1;
        connectionAbort(slot->connection);
    }
    return 0;
}

int skipItem(Job* job) {
    connectionAbort(job->connection);
    std::lock_guard guard(job->fetchSlots.lock);
    if (job->fetchSlots.shown != nullptr) {
        connectionAbort(job->fetchSlots.shown->connection);
    }
    return 0;
}

namespace {

// With `statusLock` held.
void sendLocked(Job* job) {
    job->status.url = job->currentUrl;
    job->status.pagesTried = static_cast<std::int64_t>(job->urls.processed) - job->takenAhead;
    job->status.pending = static_cast<std::int64_t>(job->urls.pending) + job->takenAhead;
    WinSendMsg(job->window, UM_STATUS, reinterpret_cast<MPARAM>(&job->status), 0);
}

// A slot's progress, shown while its item is the one whose lines come next;
// the counts of the list stay as the job last sent them.
void forwardProgress(Job* slot) {
    Job* job = slot->owner;
    {
        std::lock_guard guard(job->fetchSlots.lock);
        if (job->fetchSlots.shown != slot) {
            return;
        }
    }
    std::lock_guard guard(job->statusLock);
    job->status.url = slot->currentUrl;
    job->status.itemSize = slot->status.itemSize;
    job->status.itemReceived = slot->status.itemReceived;
    WinSendMsg(job->window, UM_STATUS, reinterpret_cast<MPARAM>(&job->status), 0);
}

} // namespace

void sendStatus(Job* job) {
    if (job->owner != nullptr) {
        forwardProgress(job);
        return;
    }
    std::lock_guard guard(job->statusLock);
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
