#include "crawl/jobjournal.h"

#include <ctime>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "core/settings.h"
#include "core/urllist.h"
#include "crawl/job.h"
#include "crawl/journal.h"
#include "crawl/keptbodies.h"
#include "crawl/statefolder.h"
#include "engine/log.h"
#include "engine/reply.h"
#include "platform/directories.h"

namespace {

// A data directory as the run found it at its first job there.
struct RunJournal {
    RunJournal() = default;
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;
    ~RunJournal() {
        if (keptBodies >= 0)
            close(keptBodies);
        journalClose(journal);
        stateFolderClose(folder);
    }

    std::string dataDir;
    StateFolder folder;
    StateFolderOpen opened = StateFolderOpen::Refused;
    std::string refusal; // why there is no journal, when the folder was not opened
    Journal* journal = nullptr;
    int keptBodies = -1; // the folder of cut bodies; -1: they are dropped
    // Held by the job using the journal, since its calls come from one thread
    // at a time.
    std::mutex inUse;
};

std::mutex runJournalsLock;
std::vector<std::unique_ptr<RunJournal>> runJournals;

RunJournal& runJournalFor(const std::string& dataDir, LogSink* log) {
    std::lock_guard guard(runJournalsLock);
    for (const auto& open : runJournals) {
        if (open->dataDir == dataDir)
            return *open;
    }
    auto& opened = runJournals.emplace_back(std::make_unique<RunJournal>());
    opened->dataDir = dataDir;
    // The journal is kept from the job's start, before the first item makes
    // the data directory.
    if (!dataDir.empty())
        makeParentDirectories(dataDir + "/" + STATE_FOLDER_NAME);
    opened->opened = stateFolderOpen(opened->folder, dataDir, opened->refusal);
    if (opened->opened == StateFolderOpen::Opened)
        opened->journal = journalOpen(opened->folder, log);
    if (opened->journal != nullptr)
        opened->keptBodies = openKeptBodies(opened->folder, opened->journal, log);
    return *opened;
}

const char* pairForm(std::uint32_t flags, std::uint32_t bit, std::uint32_t anyServer) {
    if ((flags & bit) == 0)
        return "-";
    return (flags & anyServer) != 0 ? "a" : "+";
}

const char* linksForm(std::uint32_t flags) {
    if ((flags & OPT_FOLLOW_LINKS) == 0)
        return "-";
    switch (flags & OPT_SCOPE_MASK) {
    case SCOPE_ALL:
        return "a";
    case SCOPE_NO_CLIMB:
        return "d";
    default:
        return "s";
    }
}

std::string limitForm(std::uint32_t flags, std::uint32_t bit, std::uint32_t limit) {
    return (flags & bit) != 0 ? std::to_string(limit) : "-";
}

const char* requisitesForm(std::uint32_t requisites) {
    switch (requisites) {
    case REQUISITES_PAGE_SERVER:
        return "+";
    case REQUISITES_ANY_SERVER:
        return "a";
    default:
        return "-";
    }
}

// Only the start URL and the redirects that follow from it have the first
// depth, each queued at the turn of the one before, and the scope moved to
// each: the last of them is where the scope was left. What had its turn
// comes before what had not in the list's order.
std::string scopeLeft(const Job* job, const std::vector<JournalUrl>& finished,
                      const std::vector<JournalUrl>& unfinished) {
    for (const std::vector<JournalUrl>* urls : {&unfinished, &finished}) {
        for (auto url = urls->rbegin(); url != urls->rend(); ++url) {
            if (url->depth == 1)
                return url->url;
        }
    }
    return job->startUrl;
}

// Takes up the job's last run where it left off: what had its turn stays
// known, what did not is queued first, in its order and at its depth.
void resume(Job* job, const JournalJob& last) {
    Journal* journal = job->journal;
    const std::vector<JournalUrl> finished = journalFinished(journal, last.id);
    const std::vector<JournalUrl> unfinished = journalUnfinished(journal, last.id);
    if (journal->failed || !journalResumeJob(journal, last.id))
        return;
    job->journalJob = last.id;
    job->scopeUrl = scopeLeft(job, finished, unfinished);
    // What had its turn is not fetched again: nothing goes on with its bodies.
    std::unordered_set<std::string> turned;
    for (const JournalUrl& url : finished)
        turned.insert(url.url);
    forgetUrlBodies(journal, job->keptBodies, turned);
    for (const JournalUrl& url : finished)
        urlListAddDone(job->urls, url.url, url.depth);
    for (const JournalUrl& url : unfinished)
        urlListAddNormal(job->urls, url.url, url.depth);
    logWrite(job->log, LOG_NORMAL, "Resuming '%s' where its last run left it: %zu done, %zu left.",
             job->startUrl.c_str(), finished.size(), unfinished.size());
}

bool unfinished(const std::optional<JournalJob>& last) {
    return last && last->ending != JobEnding::Done;
}

// A new job: its start URL the first of its list.
void startAfresh(Job* job, const std::string& options) {
    UrlNode* start = urlListAdd(job->urls, job->startUrl, 1);
    Journal* journal = job->journal;
    if (journal == nullptr || journal->failed)
        return;
    const std::optional<std::int64_t> id = journalStartJob(journal, job->startUrl, options);
    if (!id)
        return;
    job->journalJob = *id;
    if (start != nullptr) {
        const JournalUrl first{start->url, start->depth, {}, UrlState::Queued, {}};
        journalAddUrls(journal, *id, {&first, 1});
    }
}

UrlState stateAtCommit(ItemFetch fetched, FetchFailure failure) {
    if (failure != FETCH_NO_FAILURE || fetched == ITEM_FAILED)
        return UrlState::Failed;
    return fetched == ITEM_REPLIED ? UrlState::Done : UrlState::Refused;
}

Journal* journalOf(const Job* job) {
    return job->journal != nullptr && job->journalJob != 0 && !job->journal->failed ? job->journal
                                                                                    : nullptr;
}

} // namespace

std::string admittingOptions(const Settings& settings) {
    const std::uint32_t flags = settings.flags;
    return std::string("-L") + linksForm(flags) + " -D" +
           limitForm(flags, OPT_MAX_DEPTH, settings.maxDepth) + " -E" +
           settings.extensions.value_or("") + " -I" +
           pairForm(flags, OPT_IMAGES, OPT_IMAGES_ANY_SERVER) + " -A" +
           pairForm(flags, OPT_APPLETS, OPT_APPLETS_ANY_SERVER) + " -P" +
           requisitesForm(settings.web.requisites) + " -S" +
           limitForm(flags, OPT_MAX_SIZE, settings.maxSize) + " -R" +
           (settings.web.robots != 0 ? "+" : "-");
}

void journalJobStart(Job* job) {
    const std::string options = admittingOptions(*job->settings);
    RunJournal& run = runJournalFor(job->settings->dataPath.value_or(""), job->log);
    if (run.opened == StateFolderOpen::InUse) {
        // Two runs storing into one tree would overwrite each other's files:
        // the job ends before its first item.
        logWrite(job->log, LOG_NORMAL, "%s", run.refusal.c_str());
        countFailed(job);
        return;
    }
    if (run.journal == nullptr) {
        if (!run.refusal.empty())
            logWrite(job->log, LOG_NORMAL, "%s", run.refusal.c_str());
        logWrite(job->log, LOG_NORMAL, "Going on without the journal.");
        countFailed(job);
        startAfresh(job, options);
        return;
    }
    if (!run.inUse.try_lock()) {
        // Another job of this run works in the same data directory.
        logWrite(job->log, LOG_INFO, "Going on without the journal: another job uses it.");
        startAfresh(job, options);
        return;
    }
    Journal* journal = run.journal;
    if (journal->failed) {
        run.inUse.unlock();
        logWrite(job->log, LOG_NORMAL, "Going on without the journal '%s', which can't be written.",
                 journal->path.c_str());
        countFailed(job);
        startAfresh(job, options);
        return;
    }
    job->journal = journal;
    job->journalHold = &run.inUse;
    job->keptBodies = run.keptBodies;
    journal->log = job->log;
    const std::optional<JournalJob> same = journalLastJob(journal, job->startUrl, options);
    if (job->settings->startAfresh) {
        if (same)
            forgetJobBodies(journal, job->keptBodies, same->id);
        if (unfinished(same))
            logWrite(job->log, LOG_NORMAL, "Starting '%s' afresh, as -Z asks.",
                     job->startUrl.c_str());
    } else if (unfinished(same)) {
        resume(job, *same);
        if (job->journalJob != 0)
            return;
    } else if (const std::optional<JournalJob> last = journalLastJobOf(journal, job->startUrl);
               unfinished(last) && last->options != options) {
        forgetJobBodies(journal, job->keptBodies, last->id);
        logWrite(job->log, LOG_NORMAL,
                 "Starting '%s' afresh: its last run, left unfinished, admitted other URLs"
                 " (%s, now %s).",
                 job->startUrl.c_str(), last->options.c_str(), options.c_str());
    }
    startAfresh(job, options);
}

void journalItemTaken(Job* job, const UrlNode& node, ReplyInfo& reply) {
    if (Journal* journal = journalOf(job)) {
        journalMarkUrl(journal, job->journalJob, node.url, UrlState::InFlight);
        prepareKeeping(journal, job->keptBodies, node.url, reply);
    }
}

void journalItemEnd(Job* job, const UrlNode& node, ItemFetch fetched, FetchFailure failure,
                    const ReplyInfo& reply, const UrlNode* lastBefore) {
    journalItemKept(job, node, reply);
    Journal* journal = journalOf(job);
    // Stop leaves the item in flight, to be fetched when the job is taken up again.
    if (journal == nullptr ||
        (job->stopRequested && fetched == ITEM_PASSED && failure == FETCH_NO_FAILURE))
        return;
    if (!journalBegin(journal))
        return;
    const UrlState state = stateAtCommit(fetched, failure);
    journalMarkUrl(journal, job->journalJob, node.url, state,
                   state == UrlState::Refused ? "robots.txt, the size limit or Skip" : "");
    if (fetched == ITEM_REPLIED && reply.status == 200) {
        journalRecordItem(journal,
                          {node.url, reply.localPath, reply.status, reply.lastModified, reply.etag,
                           reply.expires, reply.contentType, reply.contentLength,
                           static_cast<std::int64_t>(std::time(nullptr)), false});
    }
    std::vector<JournalUrl> added;
    for (const UrlNode* queued = lastBefore != nullptr ? lastBefore->next : job->urls.head;
         queued != nullptr; queued = queued->next)
        added.push_back({queued->url, queued->depth, node.url, UrlState::Queued, {}});
    if (!added.empty())
        journalAddUrls(journal, job->journalJob, added);
    journalCommit(journal);
}

void journalItemKept(Job* job, const UrlNode& node, const ReplyInfo& reply) {
    if (Journal* journal = journalOf(job))
        recordKeeping(journal, job->journalJob, node.url, reply);
}

void journalJobEnd(Job* job) {
    Journal* journal = job->journal;
    if (journal == nullptr)
        return;
    if (job->journalJob != 0)
        journalEndJob(journal, job->journalJob,
                      job->stopRequested ? JobEnding::Interrupted : JobEnding::Done);
    // It could be written when the job began: it failed in this job.
    if (journal->failed)
        countFailed(job);
    journal->log = nullptr;
    job->journal = nullptr;
    job->journalHold->unlock();
}

void closeRunJournals() {
    std::lock_guard guard(runJournalsLock);
    runJournals.clear();
}
