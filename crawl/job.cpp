#include "crawl/job.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr std::size_t WORKER_STACK_SIZE = 256000;

// The workers started and not yet joined; the main thread's alone. A worker is
// joined, not detached, so that none is left running while the program's
// static objects are destroyed.
std::vector<pthread_t> workers;

// Joins the workers that have ended, without waiting for any.
void reapWorkers() {
    std::erase_if(workers,
                  [](pthread_t thread) { return pthread_tryjoin_np(thread, nullptr) == 0; });
}

void* workerEntry(void* job) {
    jobThread(static_cast<Job*>(job));
    return nullptr;
}

} // namespace

Job::~Job() {
    tlsContextFree(tls);
}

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
    job->connection.stop = &job->stopRequested;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, WORKER_STACK_SIZE);
    reapWorkers();
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, workerEntry, job);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        logWrite(log, LOG_NORMAL, "Can't start worker thread: %s!", std::strerror(failed));
        logClose(log);
        delete job;
        return nullptr;
    }
    workers.push_back(thread);
    return job;
}

bool joinWorkers(std::chrono::steady_clock::time_point deadline) {
    // The join's deadline is on the system clock.
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - std::chrono::steady_clock::now());
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    std::int64_t nanoseconds = until.tv_nsec + std::max<std::int64_t>(0, left.count());
    until.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
    until.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    std::erase_if(workers, [&](pthread_t thread) {
        return pthread_timedjoin_np(thread, nullptr, &until) == 0;
    });
    return workers.empty();
}

int stopJob(Job* job) {
    job->stopRequested = 1;
    wakeServerWait(job->visits);
    connectionAbort(job->connection);
    std::lock_guard guard(job->fetchSlots.lock);
    for (Job* slot : job->fetchSlots.records) {
        slot->stopRequested = 1;
        wakeServerWait(slot->visits);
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

// A status travels with its URL's text behind it, in place of the pointer
// into the job's list.
void pointStatusUrl(void* copy) {
    auto* status = static_cast<JobStatus*>(copy);
    status->url = reinterpret_cast<const char*>(status + 1);
}

// Posts a copy of the status; with `statusLock` held.
void postStatus(Job* job) {
    const char* url = job->status.url != nullptr ? job->status.url : "";
    std::size_t length = std::strlen(url);
    std::size_t size = sizeof(JobStatus) + length + 1;
    alignas(JobStatus) char small[512];
    std::unique_ptr<char[]> large;
    char* copy = small;
    if (size > sizeof small) {
        large = std::make_unique<char[]>(size);
        copy = large.get();
    }
    std::memcpy(copy, &job->status, sizeof(JobStatus));
    std::memcpy(copy + sizeof(JobStatus), url, length + 1);
    pointStatusUrl(copy);
    WinPostMsgCopy(job->window, UM_STATUS, copy, size, CopyKeep::Latest, pointStatusUrl);
}

// With `statusLock` held.
void sendLocked(Job* job) {
    job->status.url = job->currentUrl;
    job->status.pagesTried = static_cast<std::int64_t>(job->urls.processed) - job->takenAhead;
    job->status.pending = static_cast<std::int64_t>(job->urls.pending) + job->takenAhead;
    postStatus(job);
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
    postStatus(job);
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
