// A retrieval run: its record, its progress block and the window messages
// through which the worker and the main window talk.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/urllist.h"
#include "engine/log.h"
#include "engine/servervisits.h"
#include "net/connection.h"
#include "platform/window.h"

constexpr std::uint32_t UM_LOGLINE = WM_USER + 1;   // mp1: a copy of the line
constexpr std::uint32_t UM_JOBDONE = WM_USER + 2;   // no parameters
constexpr std::uint32_t UM_STATUS = WM_USER + 3;    // mp1: a copy, const JobStatus*
constexpr std::uint32_t UM_STARTLIST = WM_USER + 4; // mp1: UrlList* or none

struct JobStatus {
    const char* url;
    std::int32_t itemSize;
    std::int32_t itemReceived;
    std::int32_t totalReceived;
    std::int32_t pagesRetrieved;
    std::int32_t pagesTried;
    std::int32_t pending;
};

// A page or style sheet that the job stored or found unchanged; link
// conversion rewrites these once the job's list is done.
struct PageToConvert {
    std::string url;
    std::string localPath;
    bool html; // else CSS
};

struct Job {
    LogSink* log;
    const char* currentUrl; // text of the current node, owned by `urls`
    std::uint32_t currentDepth;
    std::string startUrl; // at most 499 characters
    const Settings* settings;
    UrlList urls;
    HWND window;
    Connection connection; // of the current item; Stop and Skip abort it
    std::atomic<int> stopRequested;
    JobStatus status;
    std::vector<PageToConvert> pagesToConvert; // collected only under link conversion
    DialMemory dial;                           // which address of each host connected last
    TlsContext* tls; // made at the first https item: trust settings, sessions to resume
    ServerVisits visits;

    ~Job();
};

// Starts a job's worker for `url`; the worker owns and releases the Job and
// sends UM_JOBDONE as its last message. None when the worker cannot be started
// (logged, and nothing is left running).
Job* startJob(const Settings& settings, const std::string& url, HWND window);
int stopJob(Job* job);
int skipItem(Job* job);
// Passes a copy of the job's status to its window; a copy still waiting there
// is replaced, since only the latest is worth showing.
void sendStatus(Job* job);
// Waits until every worker thread started has ended, or `deadline` has
// passed; true when none is left running.
bool joinWorkers(std::chrono::steady_clock::time_point deadline);

// The worker's body and its per-URL loop.
void jobThread(Job* job);
void processUrls(Job* job);
