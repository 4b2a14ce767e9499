// The journal of a data directory: one SQLite database in its state folder
// that holds the jobs run there, each job's URL list with the state of every
// URL, and what is known of each stored item. It is written as the crawl
// goes, so that a run cut short (Stop, a signal, kill -9) leaves the list
// it was working through. The calls on one journal come from one thread at
// a time.
//
// A journal that cannot be written is named once in the log; from then on
// every call does nothing and answers as if the journal were empty, and the
// run goes on without it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "links/foundlinks.h"

struct LogSink;
struct StateFolder;
struct sqlite3;
struct sqlite3_stmt;

inline constexpr const char* JOURNAL_FILE_NAME = "journal.db";

enum class JobEnding { Running, Done, Interrupted };

enum class UrlState { Queued, InFlight, Done, Failed, Refused };

struct JournalJob {
    std::int64_t id;
    std::string startUrl;
    std::string options;  // the options that decide what is admitted, as one canonical text
    std::int64_t started; // seconds since the epoch
    std::optional<std::int64_t> ended;
    // A job still Running in a run that holds the data directory was cut short
    // (kill -9, a crash, a power cut) by the run that started it.
    JobEnding ending;
};

struct JournalUrl {
    std::string url; // in normal form
    std::uint32_t depth;
    std::string referrer; // empty for a start URL
    UrlState state = UrlState::Queued;
    std::string rule; // for Refused: the rule that refused it
};

struct JournalItem {
    std::string url; // in normal form
    std::string localName;
    int status;
    // The reply's texts as sent; empty when it had none.
    std::string lastModified;
    std::string etag;
    std::string expires;
    std::string mediaType;
    std::int64_t size;
    std::int64_t stored; // seconds since the epoch
    bool converted;      // the stored bytes are those of link conversion
};

// An http server that redirected to https on its own host, and where to.
struct JournalUpgrade {
    std::string server; // "host:port", case folded
    std::string origin; // as the redirect wrote it
    std::string normalOrigin;
};

// A cut body kept in the state folder's bodies folder, and what its first
// reply said of the whole.
struct JournalKeptBody {
    std::string url; // in normal form
    std::string fileName;
    std::int64_t keptLength;
    std::optional<std::int64_t> completeLength; // none: the reply announced none
    std::string etag;
    std::string lastModified;
    std::string date;
    std::int64_t job;
    std::int64_t kept; // seconds since the epoch
};

struct Journal {
    sqlite3* db;
    LogSink* log;
    std::string path; // for messages
    bool failed;      // named in the log; every call does nothing since
    // Prepared once, used for every call.
    sqlite3_stmt* begin;
    sqlite3_stmt* commit;
    sqlite3_stmt* rollback;
    sqlite3_stmt* lastJob;
    sqlite3_stmt* lastJobOf;
    sqlite3_stmt* resumeJob;
    sqlite3_stmt* startJob;
    sqlite3_stmt* endJob;
    sqlite3_stmt* addUrl;
    sqlite3_stmt* markUrl;
    sqlite3_stmt* unfinished;
    sqlite3_stmt* finished;
    sqlite3_stmt* hasUrl;
    sqlite3_stmt* listFacts;
    sqlite3_stmt* scopeLeft;
    sqlite3_stmt* recordItem;
    sqlite3_stmt* findItem;
    sqlite3_stmt* markConverted;
    sqlite3_stmt* addUpgrade;
    sqlite3_stmt* upgrades;
    sqlite3_stmt* allUrls;
    sqlite3_stmt* anyItem;
    sqlite3_stmt* keepBody;
    sqlite3_stmt* findKeptBody;
    sqlite3_stmt* forgetKeptBody;
    sqlite3_stmt* keptBodies;
    sqlite3_stmt* keepReferences;
    sqlite3_stmt* references;
    sqlite3_stmt* hasReferences;
    sqlite3_stmt* treeValue;
    sqlite3_stmt* setTreeValue;
    sqlite3_stmt* itemNames;
    sqlite3_stmt* renameItem;
};

// Opens the journal in `folder`, which stays open as long as the journal,
// making it when missing and bringing an older layout up to date. A damaged
// journal, or another program's database in its place, is logged, kept under
// a name that says why and when, and replaced by a new journal. None when the
// journal cannot be opened, which is logged.
Journal* journalOpen(const StateFolder& folder, LogSink* log);
// Opens the journal in `folder` for reading alone, beside a run that may be
// writing it: nothing is made, moved aside or brought up to date. None when
// there is no journal of this program's layout to read, with `reason` saying
// why, or empty when there is no journal at all.
Journal* journalOpenToRead(const StateFolder& folder, std::string& reason);
void journalClose(Journal* journal);

// Groups the calls up to journalCommit into one transaction, so that an
// item's turn (its state, its record, its links) costs one write; calls
// outside such a group write each on its own.
bool journalBegin(Journal* journal);
bool journalCommit(Journal* journal);

// The latest job with this start URL and these options.
std::optional<JournalJob> journalLastJob(Journal* journal, std::string_view startUrl,
                                         std::string_view options);
// The latest job with this start URL, whatever its options.
std::optional<JournalJob> journalLastJobOf(Journal* journal, std::string_view startUrl);
// A new job, Running from now on; its id.
std::optional<std::int64_t> journalStartJob(Journal* journal, std::string_view startUrl,
                                            std::string_view options);
bool journalEndJob(Journal* journal, std::int64_t job, JobEnding ending);
// A job taken up again: Running, not ended.
bool journalResumeJob(Journal* journal, std::int64_t job);

// Appends `urls` to the job's list, in their order, in one transaction; a
// URL already on the list keeps its place and state.
bool journalAddUrls(Journal* journal, std::int64_t job, std::span<const JournalUrl> urls);
// `rule` only for Refused.
bool journalMarkUrl(Journal* journal, std::int64_t job, std::string_view url, UrlState state,
                    std::string_view rule = {});
// The URLs of the job that are queued or were in flight, in the list's order.
std::vector<JournalUrl> journalUnfinished(Journal* journal, std::int64_t job);
// The URLs of the job that had their turn (done, failed or refused), in the
// list's order.
std::vector<JournalUrl> journalFinished(Journal* journal, std::int64_t job);

// Every URL of the job, whatever its state, in the list's order.
std::vector<JournalUrl> journalUrls(Journal* journal, std::int64_t job);
// The job's unfinished (or finished) URLs offered to `visit` one at a time,
// in the list's order, until it answers false: lists of any length.
void journalEachUnfinished(Journal* journal, std::int64_t job,
                           const std::function<bool(const JournalUrl&)>& visit);
void journalEachFinished(Journal* journal, std::int64_t job,
                         const std::function<bool(const JournalUrl&)>& visit);
// The state of `url` on the job's list; none when it is not on it.
std::optional<UrlState> journalUrlState(Journal* journal, std::int64_t job, std::string_view url);
// What taking up a job needs to know of its list without reading it: how
// many URLs are unfinished and finished, and where the scope was left (the
// last URL of the first depth, unfinished ones first; empty: none).
struct JournalListFacts {
    std::uint32_t unfinished = 0;
    std::uint32_t finished = 0;
    std::string scopeUrl;
};
JournalListFacts journalListFacts(Journal* journal, std::int64_t job);

// Records a stored item, replacing what was recorded for its URL.
bool journalRecordItem(Journal* journal, const JournalItem& item);
std::optional<JournalItem> journalFindItem(Journal* journal, std::string_view url);
// The stored bytes of the item of `url` are now those of link conversion.
bool journalMarkConverted(Journal* journal, std::string_view url);

// Notes an upgrade of the job's; one already noted stays as it was.
bool journalAddUpgrade(Journal* journal, std::int64_t job, const JournalUpgrade& upgrade);
std::vector<JournalUpgrade> journalUpgrades(Journal* journal, std::int64_t job);
// Whether any stored item is recorded.
bool journalHoldsItems(Journal* journal);

// Records the kept body of a URL, replacing what was recorded for it.
bool journalKeepBody(Journal* journal, const JournalKeptBody& body);
std::optional<JournalKeptBody> journalFindKeptBody(Journal* journal, std::string_view url);
bool journalForgetKeptBody(Journal* journal, std::string_view url);
// Every kept body recorded, oldest first.
std::vector<JournalKeptBody> journalKeptBodies(Journal* journal);

// The references of a stored page or style sheet as they were read from the
// bytes its server sent, in the page's order: what a later reading of its
// copy takes once conversion has rewritten the copy. Replaces what was kept.
bool journalKeepReferences(Journal* journal, std::string_view page,
                           const std::vector<FoundLink>& links);
// None when none are kept, or what is kept is not whole.
std::optional<std::vector<FoundLink>> journalReferences(Journal* journal, std::string_view page);
bool journalHasReferences(Journal* journal, std::string_view page);

// What the data directory's tree was made with, by key ("names": the form of
// its names under link conversion); none when it was never recorded.
std::optional<std::string> journalTreeValue(Journal* journal, std::string_view key);
bool journalSetTreeValue(Journal* journal, std::string_view key, std::string_view value);

struct JournalItemName {
    std::string url;
    std::string localName;
};
// Every stored item recorded, by URL, and where it is stored.
std::vector<JournalItemName> journalItemNames(Journal* journal);
// The item of `url` is now stored at `localName`.
bool journalRenameItem(Journal* journal, std::string_view url, std::string_view localName);
