// A retrieval run: its settings, its URL list, its counters and the events
// through which it reports, with the fetch record of its own sequential loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/settings.h"
#include "core/urllist.h"
#include "crawl/changereport.h"
#include "crawl/httpsupgrades.h"
#include "crawl/jobevents.h"
#include "crawl/jobstatus.h"
#include "crawl/servervisits.h"
#include "engine/fetchrecord.h"
#include "engine/log.h"

// The fetch records of the slots of a job that fetches ahead of its commits.
// Stop reaches every one, Skip the one shown.
struct FetchSlots {
    std::mutex lock; // held while the slots or `shown` change, and by Stop and Skip
    std::vector<FetchRecord*> records;
    // Fetching the item whose lines come next; none: no such slot. Changed
    // under the lock; every slot's progress reads it first without.
    std::atomic<FetchRecord*> shown = nullptr;
};

// A page or style sheet that the job stored or found unchanged; link
// conversion rewrites these once the job's list is done.
struct Journal;
struct RunWarc;

struct PageToConvert {
    std::string url;
    std::string localPath;
    bool html; // else CSS
    // The copy holds conversion's bytes already, not its server's.
    bool converted;
    // What it was served as: its charset decides how it is read.
    std::string mediaType;
};

struct Job {
    const Settings* settings;
    // The names its items are stored under (mapItemPath): the settings', or
    // under link conversion those the tree was made with (journalJobStart).
    std::uint32_t names;
    LogSink* log;
    std::unique_ptr<JobEvents> events; // none: the job reports nothing
    // The first 499 characters the user gave, without userinfo, in normal form.
    std::string startUrl;
    // The userinfo the start URL came with, as an entry for the start URL.
    std::optional<ServerEntry> startCredentials;
    // What the scope of hyperlinks is judged against: the start URL, then
    // each URL its redirects lead to, to the end of its chain.
    std::string scopeUrl;
    UrlList urls;
    UrlStore urlStore; // where `urls` keeps what it lets go of, once set
    // The item whose turn it is: text owned by `urls`.
    const char* currentUrl;
    std::uint32_t currentDepth;
    std::atomic<int> stopRequested;
    // What the sequential loop fetches with; with slots, its TLS context is
    // the one they share.
    FetchRecord fetch;
    FetchSlots fetchSlots;
    ServerVisits visits;
    HttpsUpgrades httpsUpgrades;
    JobStatus status;
    // Held while `status` changes and while it is sent, since the slot
    // fetching the item shown sends its progress through it.
    std::mutex statusLock;
    // Items taken from `urls` ahead of the current one, not counted as tried
    // until their turn.
    std::int64_t takenAhead;
    std::vector<PageToConvert> pagesToConvert; // collected only under link conversion
    // Stored files moved to other names when the tree's names changed, by
    // their absolute paths, from the old to the new: converted pages still
    // refer to, and lie at, the old ones.
    std::unordered_map<std::string, std::string> movedFiles;
    // The journal of the data directory while the job holds it (none: the
    // job goes without), the job's id in it (0: not recorded) and the lock
    // it holds on it.
    Journal* journal;
    std::int64_t journalJob;
    std::mutex* journalHold;
    // Taken since the last turn, and marked in flight with the writes of the
    // next one: a take costs no write of its own.
    std::vector<std::string> journalTaken;
    std::size_t journalUpgrades; // of `httpsUpgrades`, those the journal holds
    ChangeReport changes;        // begun only over an existing copy
    // The folders of cut bodies and of part files of the journal's state
    // folder; -1: none.
    int keptBodies = -1;
    int partFiles = -1;
    // The WARC files of the run the job records its exchanges in; none: it
    // records none.
    RunWarc* warc = nullptr;

    ~Job();
};

// The text a job knows its start URL `url` by, in the journal too: without
// userinfo, its first 499 characters, in normal form.
std::string jobStartUrl(std::string url);
// Starts a job's worker for `url`; userinfo in it is taken out and sent as
// the credentials of its directory. The worker owns and releases the Job, and
// its events' jobDone is its last call. None when the worker cannot be started
// (logged, and nothing is left running).
Job* startJob(const Settings& settings, const std::string& url, std::unique_ptr<JobEvents> events);
int stopJob(Job* job);
int skipItem(Job* job);
// Waits until every worker thread started has ended, or `deadline` has
// passed; true when none is left running.
bool joinWorkers(std::chrono::steady_clock::time_point deadline);
// Makes `fetch` fetch for `job`: the job's settings, Stop's flag as the job
// has it now, the progress of its items reported to the job's status, and
// `log` for its lines.
void prepareFetchRecord(Job* job, FetchRecord& fetch, LogSink* log);
