/*
 * Runs a retrieval on a detached worker thread and lets others interrupt it or hear of its
 * progress. startJob fills the Job before the thread exists, so the worker finds it complete.
 * stopJob and skipItem both abort the connection; only stopJob also raises the flag, which the
 * connection sees through its `stop` pointer.
 */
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
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, workerEntry, job);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        // pthread_create returns its error number and need not set errno, hence strerror of the
        // result.
        logWrite(log, LOG_NORMAL, "Can't start worker thread: %s!", std::strerror(failed));
        // With no worker to own them, both are released here; ~Job frees the TLS context but not
        // the log.
        logClose(log);
        delete job;
        return nullptr;
    }
    return job;
}

int stopJob(Job* job) {
    // Set before the abort, so that a worker woken by it already finds the flag.
    job->stopRequested = 1;
    connectionAbort(job->connection);
    return 0;
}

int skipItem(Job* job) {
    connectionAbort(job->connection);
    return 0;
}

void sendStatus(Job* job) {
    job->status.url = job->currentUrl;
    job->status.pagesTried = static_cast<std::int32_t>(job->urls.processed);
    job->status.pending = static_cast<std::int32_t>(job->urls.pending);
    WinSendMsg(job->window, UM_STATUS, reinterpret_cast<MPARAM>(&job->status), 0);
}
