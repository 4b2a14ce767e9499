// A retrieval run: its record, its progress block and the window messages
// through which the worker and the main window talk.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/urllist.h"
#include "engine/log.h"
#include "crawl/servervisits.h"
#include "net/connection.h"
#include "platform/window.h"

constexpr std::uint32_t UM_LOGLINE = WM_USER + 1;   // mp1: a copy of the line
constexpr std::uint32_t UM_JOBDONE = WM_USER + 2;   // no parameters
constexpr std::uint32_t UM_STATUS = WM_USER + 3;    // mp1: a copy, const JobStatus*
constexpr std::uint32_t UM_STARTLIST = WM_USER + 4; // mp1: UrlList* or none

// The counters are 64-bit, so that bodies and runs past 2 GiB count right.
struct JobStatus {
    const char* url;
    std::int64_t itemSize;
    std::int64_t itemReceived;
    std::int64_t totalReceived;
    std::int64_t pagesRetrieved;
    std::int64_t pagesTried;
    std::int64_t pending;
};

struct Job;

// The slots of a job that fetches ahead of its commits: each fetches one item
// at a time with a Job record of its own (its connection, its held log lines,
// its item's progress). Stop reaches every one, Skip the one shown.
struct FetchSlots {
    std::mutex lock; // held while the slots or `shown` change, and by Stop and Skip
    std::vector<Job*> records;
    Job* shown = nullptr; // fetching the item whose lines come next; none: no such slot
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
    // With persistent connections: what `connection` leads to while it stays
    // open from one item to the next; empty when it is closed.
    std::string connectionTarget;
    std::atomic<int> stopRequested;
    JobStatus status;
    std::vector<PageToConvert> pagesToConvert; // collected only under link conversion
    DialMemory dial;                           // which address of each host connected last
    TlsContext* tls; // made at the first https item: trust settings, sessions to resume
    ServerVisits visits;
    // Held while `status` changes and while it is sent, since the slot
    // fetching the item shown sends its progress through it.
    std::mutex statusLock;
    // A slot's record: the job it fetches for. None for the job itself.
    Job* owner;
    FetchSlots fetchSlots;
    // Items taken from `urls` ahead of the current one, not counted as tried
    // until their turn.
    std::int64_t takenAhead;

    ~Job();
};

// Starts a job's worker for `url`; the worker owns and releases the Job and
// sends UM_JOBDONE as its last message. None when the worker cannot be started
// (logged, and nothing is left running).
Job* startJob(const Settings& settings, const std::string& url, HWND window);
int stopJob(Job* job);
int skipItem(Job* job);
// Passes a copy of the job's status to its window; a copy still waiting there
// is replaced, since only the latest is worth showing. From a slot's record:
// the progress of its item, while that item is the one shown.
void sendStatus(Job* job);
// Sets the current item's announced and received sizes and sends the status.
void sendItemStatus(Job* job, std::int64_t size, std::int64_t received);
// Counts a stored item of `bytes` and sends the status.
void countRetrieved(Job* job, std::int64_t bytes);
// Waits until every worker thread started has ended, or `deadline` has
// passed; true when none is left running.
bool joinWorkers(std::chrono::steady_clock::time_point deadline);

// The worker's body and its per-URL loop.
void jobThread(Job* job);
void processUrls(Job* job);
