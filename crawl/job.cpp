/*
 * Builds a job on the caller's thread, hands it to a worker thread and lets it be interrupted from
 * outside. Once that thread has started, the worker owns the job and only the thread's handle
 * stays here, joined by a later startJob or by joinWorkers. stopJob and skipItem both abort
 * connections; stopJob also sets the flags that end the whole job.
 */
#include "crawl/job.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "core/url.h"
#include "crawl/jobwarc.h"
#include "crawl/worker.h"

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
    tlsContextFree(fetch.tls);
}

// The record keeps pointers into the job and, for its connection's stop flag, into itself: it must
// stay where it is and not outlive the job.
void prepareFetchRecord(Job* job, FetchRecord& fetch, LogSink* log) {
    fetch.settings = job->settings;
    fetch.names = job->names;
    fetch.log = log;
    fetch.startCredentials = job->startCredentials ? &*job->startCredentials : nullptr;
    fetch.connection.stop = &fetch.stopRequested;
    fetch.stopRequested = job->stopRequested.load();
    fetch.progress = reportItemProgress;
    fetch.progressContext = job;
    fetch.recorder = jobWireRecorder(job);
}

std::string jobStartUrl(std::string url) {
    takeUserinfo(url);
    // In the form the URL list gives it, so that the start URL is known by its text.
    return normalizeUrl(std::string_view(url).substr(0, URL_WIDTH - 1));
}

Job* startJob(const Settings& settings, const std::string& url, std::unique_ptr<JobEvents> events) {
    LogSink* log = logOpen(settings.logPath, events.get(), settings.logMask);
    // The empty braces matter: they zero the flags, counters and pointers that have no initializer
    // of their own.
    Job* job = new (std::nothrow) Job{};
    if (job == nullptr) {
        logWrite(log, LOG_NORMAL, "Dave, my memory is fading!");
        logClose(log);
        return nullptr;
    }
    job->settings = &settings;
    job->names = settings.web.convert;
    job->log = log;
    job->events = std::move(events);
    job->currentDepth = 1;
    std::string start = url;
    std::optional<Userinfo> userinfo = takeUserinfo(start);
    job->startUrl = jobStartUrl(start);
    job->scopeUrl = job->startUrl;
    if (userinfo) {
        job->startCredentials =
            ServerEntry{nullptr, nullptr, job->startUrl, userinfo->user, userinfo->password, {}};
    }
    prepareFetchRecord(job, job->fetch, log);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, WORKER_STACK_SIZE);
    reapWorkers();
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, workerEntry, job);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        logWrite(log, LOG_NORMAL, "Can't start worker thread: %s!", std::strerror(failed));
        // The log was opened on the job's events, so it closes before the job that owns them is
        // deleted.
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
    // A passed deadline counts as no time left, which still joins workers that have ended. The
    // carry keeps tv_nsec below one second: 900,000,000 with 300 ms left becomes one more second
    // and 200,000,000.
    std::int64_t nanoseconds = until.tv_nsec + std::max<std::int64_t>(0, left.count());
    until.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
    until.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    // All joins share one deadline, so the wait does not grow with the number of workers; one that
    // times out stays listed for a later call.
    std::erase_if(workers, [&](pthread_t thread) {
        return pthread_timedjoin_np(thread, nullptr, &until) == 0;
    });
    return workers.empty();
}

int stopJob(Job* job) {
    // The flags go up before the wait is woken and the connections are aborted, so that a fetch
    // cut off here finds Stop set and is not retried.
    job->stopRequested = 1;
    job->fetch.stopRequested = 1;
    wakeServerWait(job->visits);
    connectionAbort(job->fetch.connection);
    std::lock_guard guard(job->fetchSlots.lock);
    for (FetchRecord* slot : job->fetchSlots.records) {
        slot->stopRequested = 1;
        connectionAbort(slot->connection);
    }
    return 0;
}

// Sets no stop flag, so the job itself goes on after the aborted transfer.
int skipItem(Job* job) {
    connectionAbort(job->fetch.connection);
    std::lock_guard guard(job->fetchSlots.lock);
    if (FetchRecord* shown = job->fetchSlots.shown; shown != nullptr) {
        connectionAbort(shown->connection);
    }
    return 0;
}
