#include "crawl/jobjournal.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/settings.h"
#include "core/urllist.h"
#include "crawl/changereport.h"
#include "crawl/itemlinks.h"
#include "crawl/job.h"
#include "crawl/journal.h"
#include "crawl/keptbodies.h"
#include "crawl/linkstep.h"
#include "crawl/statefolder.h"
#include "crawl/treenames.h"
#include "crawl/urlstore.h"
#include "engine/bodyfile.h"
#include "engine/log.h"
#include "engine/metadata.h"
#include "engine/reply.h"
#include "links/linkselect.h"
#include "platform/beneath.h"
#include "platform/directories.h"
#include "platform/text.h"
#include "platform/xattr.h"

namespace {

// A data directory as the run found it at its first job there.
struct RunJournal {
    RunJournal() = default;
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;
    ~RunJournal() {
        for (int fd : {keptBodies, partFiles}) {
            if (fd >= 0)
                close(fd);
        }
        journalClose(journal);
        stateFolderClose(folder);
    }

    std::string dataDir;
    StateFolder folder;
    StateFolderOpen opened = StateFolderOpen::Refused;
    std::string refusal; // why there is no journal, when the folder was not opened
    Journal* journal = nullptr;
    int keptBodies = -1; // the folder of cut bodies; -1: they are dropped
    int partFiles = -1;  // the folder of bodies being received; -1: beside each item
    // Held by the job using the journal, since its calls come from one thread
    // at a time.
    std::mutex inUse;
};

std::mutex runJournalsLock;
std::vector<std::unique_ptr<RunJournal>> runJournals;

// The folder of part files, emptied of those a run before left: this run
// holds the data directory alone.
int openPartFiles(const StateFolder& folder, LogSink* log) {
    std::string reason;
    const int fd = stateSubfolderOpen(folder, PART_FILES_FOLDER, reason);
    if (fd < 0)
        logWrite(log, LOG_NORMAL, "%s", reason.c_str());
    else
        removePartFiles(fd);
    return fd;
}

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
    if (opened->opened == StateFolderOpen::Opened)
        opened->partFiles = openPartFiles(opened->folder, log);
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

// An extension list as the filter reads it: case and order, repeats and
// separators make no difference to what it admits.
std::string extensionsForm(const std::optional<std::string>& extensions) {
    if (!extensions)
        return "";
    std::vector<std::string> items;
    for (std::string_view item : extensionItems(*extensions)) {
        std::string lower(item);
        std::transform(lower.begin(), lower.end(), lower.begin(), asciiLower);
        items.push_back(std::move(lower));
    }
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    std::string form;
    for (const std::string& item : items)
        form += (form.empty() ? "" : ",") + item;
    // A list of separators alone admits only links without an extension.
    return items.empty() ? "," : form;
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

// What the job's last run learnt that decides where its URLs are asked:
// the servers that moved to https.
void restoreUpgrades(Job* job, std::int64_t id) {
    for (JournalUpgrade& upgrade : journalUpgrades(job->journal, id))
        job->httpsUpgrades.origins.emplace(
            std::move(upgrade.server),
            HttpsOrigin{std::move(upgrade.origin), std::move(upgrade.normalOrigin)});
    job->journalUpgrades = job->httpsUpgrades.origins.size();
}

// Under link conversion, the pages and style sheets the last run had on disk
// are converted at this run's end with those it adds.
void restorePagesToConvert(Job* job, std::int64_t id) {
    if (job->settings->web.convert == 0)
        return;
    journalEachFinished(job->journal, id, [&](const JournalUrl& url) {
        if (url.state == UrlState::Done) {
            if (const std::optional<JournalItem> item = journalFindItem(job->journal, url.url))
                notePageToConvert(job, *item);
        }
        return true;
    });
}

// Takes up the job's last run where it left off: what had its turn stays
// known, what did not is fetched first, in its order and at its depth. Both
// stay in the journal, which the list asks as it goes.
void resume(Job* job, const JournalJob& last) {
    Journal* journal = job->journal;
    const JournalListFacts facts = journalListFacts(journal, last.id);
    restoreUpgrades(job, last.id);
    restorePagesToConvert(job, last.id);
    if (journal->failed || !journalResumeJob(journal, last.id)) {
        job->httpsUpgrades.origins.clear();
        job->journalUpgrades = 0;
        job->pagesToConvert.clear();
        return;
    }
    job->journalJob = last.id;
    // Only the start URL and the redirects that follow from it have the first
    // depth, each queued at the turn of the one before, and the scope moved to
    // each: the last of them is where the scope was left.
    job->scopeUrl = facts.scopeUrl.empty() ? job->startUrl : facts.scopeUrl;
    // What had its turn is not fetched again: nothing goes on with its bodies.
    forgetFinishedBodies(journal, job->keptBodies, last.id);
    keepUrlsInJournal(job);
    urlListResume(job->urls, facts.unfinished);
    logWrite(job->log, LOG_NORMAL, "Resuming '%s' where its last run left it: %u done, %u left.",
             job->startUrl.c_str(), facts.finished, facts.unfinished);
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
    if (!journal->failed)
        keepUrlsInJournal(job);
}

UrlState stateAtCommit(ItemFetch fetched, FetchFailure failure) {
    if (failure != FETCH_NO_FAILURE || fetched == ITEM_FAILED)
        return UrlState::Failed;
    return fetched == ITEM_REPLIED ? UrlState::Done : UrlState::Refused;
}

// An item passed over by no rule of the policy was passed over by Skip.
const char* refusalRule(const ReplyInfo& reply) {
    return reply.refusal != nullptr ? reply.refusal : "Skip";
}

// The copy on disk after a 200, which stored it, or a 304, which found it
// current: what a later run asks with and compares against, and, where the
// file system keeps no attributes with the file, all that is kept of it.
JournalItem storedItem(const std::string& root, const UrlNode& node, const ReplyInfo& reply) {
    std::int64_t size = reply.contentLength;
    std::string etag = reply.etag;
    bool converted = false;
    if (reply.status == 304) {
        // A 304 need not repeat the tag of the copy it found current.
        if (etag.empty())
            etag = reply.stored.etag;
        // The size of what a link below the data directory leads to is no copy's.
        const int fd = openBeneath(root, reply.localPath, O_PATH);
        struct stat status {};
        size = fd >= 0 && fstat(fd, &status) == 0 ? status.st_size : 0;
        if (fd >= 0)
            close(fd);
        // A copy found current is still what conversion made of it.
        converted = reply.stored.converted;
    }
    return {node.url,
            reply.localPath,
            reply.status,
            copyDate(reply),
            etag,
            reply.expires,
            copyContentType(reply),
            size,
            static_cast<std::int64_t>(std::time(nullptr)),
            converted};
}

// What the fetch is told of the stored copy: what the journal recorded of it,
// and whether its bytes are conversion's with the references of its
// server's kept here.
void noteStoredCopy(Journal* journal, std::string_view url, ReplyInfo& reply) {
    const std::optional<JournalItem> item = journalFindItem(journal, url);
    if (!item)
        return;
    reply.stored = {item->etag,
                    item->lastModified,
                    item->mediaType,
                    item->converted,
                    item->converted && journalHasReferences(journal, url),
                    false};
}

// The servers that moved to https in this turn.
void recordUpgrades(Job* job, Journal* journal) {
    if (job->httpsUpgrades.origins.size() == job->journalUpgrades)
        return;
    for (const auto& [server, origin] : job->httpsUpgrades.origins)
        journalAddUpgrade(journal, job->journalJob, {server, origin.written, origin.normal});
    job->journalUpgrades = job->httpsUpgrades.origins.size();
}

Journal* journalOf(const Job* job) {
    return job->journal != nullptr && job->journalJob != 0 && !job->journal->failed ? job->journal
                                                                                    : nullptr;
}

} // namespace

void notePageToConvert(Job* job, const JournalItem& item) {
    ReplyInfo stored{};
    stored.status = item.status;
    stored.localPath = item.localName;
    ItemLinks form{};
    noteItemForm(form, stored, item.mediaType);
    if (form.html || form.styleSheet)
        job->pagesToConvert.push_back(
            {item.url, item.localName, form.html, item.converted, item.mediaType});
}

std::string admittingOptions(const Settings& settings) {
    const std::uint32_t flags = settings.flags;
    return std::string("-L") + linksForm(flags) + " -D" +
           limitForm(flags, OPT_MAX_DEPTH, settings.maxDepth) + " -E" +
           extensionsForm(settings.extensions) + " -I" +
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
    job->partFiles = run.partFiles;
    journal->log = job->log;
    settleTreeNames(job, journal, run.dataDir);
    const std::optional<JournalJob> same = journalLastJob(journal, job->startUrl, options);
    if (job->settings->startAfresh) {
        if (same)
            forgetJobBodies(journal, job->keptBodies, same->id);
        if (unfinished(same))
            logWrite(job->log, LOG_NORMAL, "Starting '%s' afresh, as -Z asks.",
                     job->startUrl.c_str());
    } else if (unfinished(same)) {
        resume(job, *same);
        if (job->journalJob != 0) {
            changeReportBegin(job, run.folder, true);
            return;
        }
    } else if (const std::optional<JournalJob> last = journalLastJobOf(journal, job->startUrl);
               unfinished(last) && last->options != options) {
        forgetJobBodies(journal, job->keptBodies, last->id);
        logWrite(job->log, LOG_NORMAL,
                 "Starting '%s' afresh: its last run, left unfinished, admitted other URLs"
                 " (%s, now %s).",
                 job->startUrl.c_str(), last->options.c_str(), options.c_str());
    }
    startAfresh(job, options);
    changeReportBegin(job, run.folder, false);
}

void journalItemTaken(Job* job, const UrlNode& node, ReplyInfo& reply) {
    if (Journal* journal = journalOf(job)) {
        job->journalTaken.push_back(node.url);
        noteStoredCopy(journal, node.url, reply);
        reply.keeping.parts = job->partFiles;
        prepareKeeping(journal, job->keptBodies, node.url, reply);
    }
}

void journalItemEnd(Job* job, const UrlNode& node, ItemFetch fetched, FetchFailure failure,
                    const ReplyInfo& reply, const ItemLinks& links, UrlNode* lastBefore) {
    Journal* journal = journalOf(job);
    if (journal == nullptr || !journalBegin(journal))
        return;
    recordKeeping(journal, job->journalJob, node.url, reply);
    for (const std::string& url : job->journalTaken)
        journalMarkUrl(journal, job->journalJob, url, UrlState::InFlight);
    job->journalTaken.clear();
    // Stop leaves the item in flight, to be fetched when the job is taken up again.
    if (!job->stopRequested || fetched != ITEM_PASSED || failure != FETCH_NO_FAILURE) {
        const UrlState state = stateAtCommit(fetched, failure);
        const char* rule = state == UrlState::Refused ? refusalRule(reply) : "";
        journalMarkUrl(journal, job->journalJob, node.url, state, rule);
        changeReportNote(job, node, state, rule, fetched, failure, reply);
    }
    const bool recorded = fetched == ITEM_REPLIED && (reply.status == 200 || reply.status == 304);
    const std::string root = job->settings->dataPath.value_or("");
    if (recorded) {
        journalRecordItem(journal, storedItem(root, node, reply));
        if (job->settings->web.convert != 0 && links.read && (links.html || links.styleSheet))
            journalKeepReferences(journal, node.url, links.found.links);
    }
    recordUpgrades(job, journal);
    std::vector<JournalUrl> added;
    for (const UrlNode* queued = lastBefore != nullptr ? lastBefore->next : job->urls.head;
         queued != nullptr; queued = queued->next)
        added.push_back({queued->url, queued->depth, node.url, UrlState::Queued, {}});
    if (!added.empty())
        journalAddUrls(journal, job->journalJob, added);
    if (!journalCommit(journal))
        return;
    // What an older run kept beside the file is the journal's now.
    if (recorded && reply.stored.inCompanion)
        removeAttributeCompanion(root, reply.localPath);
    urlListSettle(job->urls, &node, lastBefore);
}

void journalPageReferences(Job* job, const std::string& page, FoundLinks& found) {
    Journal* journal = journalOf(job);
    if (journal == nullptr)
        return;
    if (std::optional<std::vector<FoundLink>> links = journalReferences(journal, page))
        found.links = std::move(*links);
}

void journalPagesConverted(Job* job, const std::vector<std::string>& urls) {
    Journal* journal = journalOf(job);
    if (journal == nullptr || urls.empty() || !journalBegin(journal))
        return;
    for (const std::string& url : urls)
        journalMarkConverted(journal, url);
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
    changeReportEnd(job);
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
