/*
 * Keeps the jobs of a data directory, their URLs, stored items, kept bodies and page references in
 * an SQLite database. Opening checks what lies there, moves a damaged or foreign file aside, turns
 * on the write-ahead log, brings the layout up to date and prepares the statements of one table.
 * The functions after that bind, step and reset those statements. They share the `Journal`: at the
 * first failed step `failed` is set and an open transaction rolled back, and from then on writes
 * answer false. Callers group writes between journalBegin and journalCommit.
 */
#include "crawl/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/settings.h"
#include "crawl/journalschema.h"
#include "crawl/journalvfs.h"
#include "crawl/statefolder.h"
#include "engine/log.h"
#include "platform/volumes.h"

namespace {

// As the journal spells them; the schema's CHECKs admit no others.
constexpr const char* URL_STATES[] = {"queued", "in flight", "done", "failed", "refused"};
// The enumerators' values index both tables, so the order here must be that of the enums. The
// statements below spell the same words out: a renamed state has to change there too, or
// `unfinished` and `finished` miss its rows.
constexpr const char* JOB_ENDINGS[] = {"running", "done", "interrupted"};

// `value` must be one of the enumerators: it is used as an index without a check.
template <typename Enum, std::size_t N>
const char* textOf(const char* const (&texts)[N], Enum value) {
    return texts[static_cast<std::size_t>(value)];
}

template <typename Enum, std::size_t N>
Enum valueOf(const char* const (&texts)[N], std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (text == texts[i])
            return static_cast<Enum>(i);
    }
    // An unknown text reads as the first entry, "queued" or "running": work not finished, which is
    // taken up again rather than passed over.
    return static_cast<Enum>(0);
}

// Ties a statement's SQL to the member of `Journal` that holds it, so that prepareStatements and
// journalClose walk the same table and neither can miss a statement listed there.
struct StatementText {
    sqlite3_stmt* Journal::*statement;
    const char* sql;
};

// Parameters and columns go by position: a changed SELECT list must change with the function that
// reads its rows (lastJobRow, eachUrl, journalFindItem, keptBodyRow). `addUrl` leaves a URL the
// job already has as it is, so its first depth, referrer and state stand. The UPDATEs succeed even
// when no row matches. In `scopeLeft` the IN test yields 1 or 0, so its descending order puts
// unfinished rows first and, among equals, the highest id.
constexpr StatementText STATEMENTS[] = {
    {&Journal::begin, "BEGIN IMMEDIATE"},
    {&Journal::commit, "COMMIT"},
    {&Journal::rollback, "ROLLBACK"},
    {&Journal::lastJob, "SELECT id, start_url, options, started, ended, ending FROM job"
                        " WHERE start_url = ?1 AND options = ?2 ORDER BY id DESC LIMIT 1"},
    {&Journal::lastJobOf, "SELECT id, start_url, options, started, ended, ending FROM job"
                          " WHERE start_url = ?1 ORDER BY id DESC LIMIT 1"},
    {&Journal::resumeJob, "UPDATE job SET ended = NULL, ending = 'running' WHERE id = ?1"},
    {&Journal::startJob, "INSERT INTO job (start_url, options, started, ending)"
                         " VALUES (?1, ?2, ?3, 'running')"},
    {&Journal::endJob, "UPDATE job SET ended = ?2, ending = ?3 WHERE id = ?1"},
    {&Journal::addUrl, "INSERT INTO url (job, url, depth, referrer, state, rule)"
                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (job, url) DO NOTHING"},
    {&Journal::markUrl, "UPDATE url SET state = ?3, rule = ?4 WHERE job = ?1 AND url = ?2"},
    {&Journal::unfinished, "SELECT url, depth, referrer, state, rule FROM url"
                           " WHERE job = ?1 AND state IN ('queued', 'in flight') ORDER BY id"},
    {&Journal::finished, "SELECT url, depth, referrer, state, rule FROM url WHERE job = ?1"
                         " AND state IN ('done', 'failed', 'refused') ORDER BY id"},
    {&Journal::hasUrl, "SELECT state FROM url WHERE job = ?1 AND url = ?2"},
    {&Journal::listFacts, "SELECT count(*) FILTER (WHERE state IN ('queued', 'in flight')),"
                          " count(*) FILTER (WHERE state NOT IN ('queued', 'in flight'))"
                          " FROM url WHERE job = ?1"},
    // The last start of a redirect chain, of those yet to come first.
    {&Journal::scopeLeft, "SELECT url FROM url WHERE job = ?1 AND depth = 1"
                          " ORDER BY state IN ('queued', 'in flight') DESC, id DESC LIMIT 1"},
    {&Journal::recordItem,
     "INSERT INTO item (url, local_name, status, last_modified, etag, expires, media_type, size,"
     " stored, converted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT (url)"
     " DO UPDATE SET local_name = excluded.local_name, status = excluded.status,"
     " last_modified = excluded.last_modified, etag = excluded.etag, expires = excluded.expires,"
     " media_type = excluded.media_type, size = excluded.size, stored = excluded.stored,"
     " converted = excluded.converted"},
    {&Journal::findItem, "SELECT url, local_name, status, last_modified, etag, expires, media_type,"
                         " size, stored, converted FROM item WHERE url = ?1"},
    {&Journal::markConverted, "UPDATE item SET converted = 1 WHERE url = ?1"},
    {&Journal::addUpgrade, "INSERT INTO https_upgrade (job, server, origin, normal_origin)"
                           " VALUES (?1, ?2, ?3, ?4) ON CONFLICT (job, server) DO NOTHING"},
    {&Journal::upgrades,
     "SELECT server, origin, normal_origin FROM https_upgrade WHERE job = ?1 ORDER BY rowid"},
    {&Journal::allUrls, "SELECT url, depth, referrer, state, rule FROM url WHERE job = ?1"
                        " ORDER BY id"},
    {&Journal::anyItem, "SELECT EXISTS (SELECT 1 FROM item)"},
    {&Journal::keepBody,
     "INSERT INTO kept_body (url, file_name, kept_length, complete_length, etag, last_modified,"
     " date, job, kept) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (url) DO UPDATE"
     " SET file_name = excluded.file_name, kept_length = excluded.kept_length,"
     " complete_length = excluded.complete_length, etag = excluded.etag,"
     " last_modified = excluded.last_modified, date = excluded.date, job = excluded.job,"
     " kept = excluded.kept"},
    {&Journal::findKeptBody, "SELECT url, file_name, kept_length, complete_length, etag,"
                             " last_modified, date, job, kept FROM kept_body WHERE url = ?1"},
    {&Journal::forgetKeptBody, "DELETE FROM kept_body WHERE url = ?1"},
    {&Journal::keepReferences, "INSERT INTO page_references (page, links) VALUES (?1, ?2)"
                               " ON CONFLICT (page) DO UPDATE SET links = excluded.links"},
    {&Journal::references, "SELECT links FROM page_references WHERE page = ?1"},
    {&Journal::hasReferences, "SELECT EXISTS (SELECT 1 FROM page_references WHERE page = ?1)"},
    {&Journal::keptBodies, "SELECT url, file_name, kept_length, complete_length, etag,"
                           " last_modified, date, job, kept FROM kept_body ORDER BY kept"},
    {&Journal::treeValue, "SELECT value FROM tree WHERE key = ?1"},
    {&Journal::setTreeValue, "INSERT INTO tree (key, value) VALUES (?1, ?2)"
                             " ON CONFLICT (key) DO UPDATE SET value = excluded.value"},
    {&Journal::itemNames, "SELECT url, local_name FROM item ORDER BY url"},
    {&Journal::renameItem, "UPDATE item SET local_name = ?2 WHERE url = ?1"},
};

// An empty view may carry a null pointer, which SQLite would bind as NULL; the literal makes it an
// empty text, as columns that must have a value need. The bytes are not copied, so the caller's
// text must live until the statement has been stepped and finished.
void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
    // Bound until the statement is reset, which every call does before it returns.
    sqlite3_bind_text64(statement, index, text.empty() ? "" : text.data(), text.size(),
                        SQLITE_STATIC, SQLITE_UTF8);
}

// A text the reply may not have had: NULL when empty.
void bindOptional(sqlite3_stmt* statement, int index, std::string_view text) {
    if (text.empty())
        sqlite3_bind_null(statement, index);
    else
        bindText(statement, index, text);
}

// NULL comes back as an empty string, the counterpart of bindOptional. The text is copied here
// because SQLite's pointer ends with the next step or reset.
std::string columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Must follow every use of a statement. The reset ends its read, and clearing the bindings drops
// pointers to the caller's text and turns the parameters back to NULL, which journalKeepBody
// relies on for a length it leaves unbound.
void finish(sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

// The first failure is named, and the run goes on without the journal: a
// transaction it cut is taken back, so the journal keeps whole batches only.
void fail(Journal* journal, const char* doing) {
    // The message is read before the rollback below, which would replace it with its own result.
    if (!journal->failed)
        logWrite(journal->log, LOG_NORMAL, "Can't %s the journal '%s': %s!", doing,
                 journal->path.c_str(), sqlite3_errmsg(journal->db));
    journal->failed = true;
    // Zero means a transaction is open. SQLite ends one by itself after some errors, and a
    // ROLLBACK would then be an error of its own.
    if (sqlite3_get_autocommit(journal->db) == 0) {
        // Stepped directly rather than through run(), which would come back here if the rollback
        // failed.
        sqlite3_step(journal->rollback);
        finish(journal->rollback);
    }
}

// Steps a statement that answers no rows.
bool run(Journal* journal, sqlite3_stmt* statement) {
    const int code = sqlite3_step(statement);
    // fail() comes before finish(), while the connection still holds the error of this step. A row
    // counts as a failure too, since only SQLITE_DONE passes.
    if (code != SQLITE_DONE)
        fail(journal, "write");
    finish(statement);
    return code == SQLITE_DONE;
}

// Steps a query to its next row; false at its end, or when it failed.
bool nextRow(Journal* journal, sqlite3_stmt* statement) {
    // The statement stays open on the row so that the caller can read its columns; the caller
    // finishes it, also after false. The end and a failure look alike here: `failed` tells them
    // apart.
    const int code = sqlite3_step(statement);
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        fail(journal, "read");
    return code == SQLITE_ROW;
}

// The database is made here rather than by SQLite, through the folder and
// with mode 0600 from its first moment; SQLite gives the files it adds
// beside it the same mode.
int createFile(int folderFd) {
    // Without O_EXCL a journal already there is opened and left as it is; the mode counts only for
    // a file made now. O_NOFOLLOW refuses a symbolic link in its place, and O_NONBLOCK keeps the
    // open from waiting on something that is no plain file.
    const int fd = openat(folderFd, JOURNAL_FILE_NAME,
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    // Closed before SQLite opens the same file: closing any descriptor of a file gives up the
    // POSIX locks the process has on it.
    close(fd);
    return 0;
}

// `access`: SQLITE_OPEN_READWRITE or SQLITE_OPEN_READONLY.
int openDatabase(int folderFd, sqlite3*& db, int access) {
    // On failure `db` may be null, as here, or an open handle, as SQLite leaves one even when the
    // open fails. Callers start it at null and close it in both cases, which SQLite allows.
    const char* vfs = journalVfsName();
    if (vfs == nullptr)
        return SQLITE_CANTOPEN;
    const std::string name = journalFileName(folderFd, JOURNAL_FILE_NAME);
    int code = sqlite3_open_v2(name.c_str(), &db, access | SQLITE_OPEN_NOFOLLOW, vfs);
    // Before anything is read: a database that is not ours must not be able
    // to run functions from its schema or to write where it should not.
    if (code == SQLITE_OK)
        code = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    if (code == SQLITE_OK)
        code = sqlite3_exec(db, "PRAGMA trusted_schema = OFF", nullptr, nullptr, nullptr);
    // On a stick or a share the write-ahead log's index cannot live in memory
    // shared through a file: set before the first read, exclusive locking
    // keeps it in the run's own. The run holds the data directory alone
    // anyway; only a reader such as --export-list then waits for its end.
    if (code == SQLITE_OK && access == SQLITE_OPEN_READWRITE && onStickOrShare(folderFd))
        code = sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
    return code;
}

// The first column of the first row a pragma answers.
int pragmaText(sqlite3* db, const char* sql, std::string& text) {
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (code == SQLITE_OK && (code = sqlite3_step(statement)) == SQLITE_ROW) {
        text = columnText(statement, 0);
        code = SQLITE_OK;
    }
    sqlite3_finalize(statement);
    return code;
}

// A rejected database leaves as it was found: closing would otherwise fold
// its write-ahead log into it.
void closeAsFound(sqlite3* db) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(db);
}

// Renames the journal and the files beside it to a name that says `why` and
// when; 0, or the errno of the rename that failed.
int moveAside(int folderFd, const char* why, std::string& kept) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &local);
    const std::string base = std::string(JOURNAL_FILE_NAME) + "." + why + "-" + when;
    kept = base;
    struct stat existing;
    // Two moves within one second would get the same name: the second takes ".2", a third ".3". A
    // link counts as taken too, whatever it leads to.
    for (int n = 2; fstatat(folderFd, kept.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0; ++n)
        kept = base + "." + std::to_string(n);
    // The write-ahead log goes first: left behind, it would be read into the
    // new journal.
    for (const char* suffix : {"-wal", "-shm", ""}) {
        const std::string from = std::string(JOURNAL_FILE_NAME) + suffix;
        // The log and its index need not exist, so a missing file is no failure; any other error
        // ends the move and leaves the database itself in place, as it is renamed last.
        if (renameat(folderFd, from.c_str(), folderFd, (kept + suffix).c_str()) != 0 &&
            errno != ENOENT)
            return errno;
    }
    return 0;
}

// Names the finding in the name of the file moved aside. openChecked has dealt with Current,
// Behind and Unreadable before it asks, so the default stands for a database of another program.
const char* keptAs(SchemaFinding finding) {
    switch (finding) {
    case SchemaFinding::Damaged:
        return "damaged";
    case SchemaFinding::Newer:
        return "newer";
    default:
        return "foreign";
    }
}

// The rest of a sentence that begins "The journal '...'": the messages of openChecked and
// journalOpenToRead are built around it.
std::string whatWasFound(const SchemaCheck& check) {
    switch (check.finding) {
    case SchemaFinding::Damaged:
        return "is damaged (" + check.why + ")";
    case SchemaFinding::Newer:
        return "is of a newer version of the program (layout " + std::to_string(check.version) +
               ")";
    default:
        return "is not this program's (" + check.why + ")";
    }
}

// Opens the database, and when what lies there is damaged or not a journal
// of this program, moves it aside once and begins a new one. None when that
// fails, which is logged.
sqlite3* openChecked(const StateFolder& folder, LogSink* log, const std::string& path,
                     SchemaCheck& check) {
    // Two rounds at most: the first may move a file aside, the second then makes an empty one and
    // checks that. A second rejection ends the loop, so it can't fill the folder with moved files.
    for (int round = 0;; ++round) {
        if (const int error = createFile(folder.fd)) {
            logWrite(log, LOG_NORMAL, "Can't open the journal '%s': %s!", path.c_str(),
                     std::strerror(error));
            return nullptr;
        }
        sqlite3* db = nullptr;
        if (openDatabase(folder.fd, db, SQLITE_OPEN_READWRITE) != SQLITE_OK) {
            // The message belongs to the handle, so it is logged before the handle is closed.
            logWrite(log, LOG_NORMAL, "Can't open the journal '%s': %s!", path.c_str(),
                     sqlite3_errmsg(db));
            sqlite3_close(db);
            return nullptr;
        }
        check = checkSchema(db);
        // A file just created passes as Behind with version 0; prepare() then gives it its tables
        // through migrateSchema, as it does for an older layout.
        if (check.finding == SchemaFinding::Current || check.finding == SchemaFinding::Behind)
            return db;
        // Closed before moveAside, so that no connection has the files open while they are
        // renamed. An unreadable database is not moved at all: failing to read it does not show
        // that its content is bad.
        closeAsFound(db);
        // A journal just begun that fails its check is not moved again.
        if (check.finding == SchemaFinding::Unreadable || round > 0) {
            logWrite(log, LOG_NORMAL, "Can't open the journal '%s': %s!", path.c_str(),
                     check.why.c_str());
            return nullptr;
        }
        std::string kept;
        if (const int error = moveAside(folder.fd, keptAs(check.finding), kept)) {
            logWrite(log, LOG_NORMAL, "The journal '%s' %s, and can't be moved aside: %s!",
                     path.c_str(), whatWasFound(check).c_str(), std::strerror(error));
            return nullptr;
        }
        logWrite(log, LOG_NORMAL, "The journal '%s' %s: it is kept as '%s', and a new one begun.",
                 path.c_str(), whatWasFound(check).c_str(), kept.c_str());
    }
}

int prepareStatements(Journal* journal) {
    int code = SQLITE_OK;
    // After the first failure the rest are skipped and stay null, which journalClose can finalize
    // without harm. The tables must be up to date by now, since SQLite resolves tables and columns
    // when it prepares.
    for (const StatementText& text : STATEMENTS) {
        if (code == SQLITE_OK)
            code = sqlite3_prepare_v3(journal->db, text.sql, -1, SQLITE_PREPARE_PERSISTENT,
                                      &(journal->*text.statement), nullptr);
    }
    return code;
}

// The write-ahead log with synchronous=NORMAL: a commit costs no flush to
// the disk, and what was committed survives the end of the process (kill -9);
// a power cut may take the last commits, never the database's consistency.
int prepare(Journal* journal, const SchemaCheck& check) {
    std::string mode;
    int code = pragmaText(journal->db, "PRAGMA journal_mode = WAL", mode);
    if (code == SQLITE_OK && mode != "wal")
        return SQLITE_CANTOPEN;
    if (code == SQLITE_OK)
        code = sqlite3_exec(journal->db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    // Before the statements are prepared, which may name tables and columns the older layout
    // lacks.
    if (code == SQLITE_OK && check.finding == SchemaFinding::Behind)
        code = migrateSchema(journal->db, check.version);
    return code == SQLITE_OK ? prepareStatements(journal) : code;
}

} // namespace

// Answers null when there is no journal to be had, with the reason already logged. The caller owns
// the result and gives it to journalClose; `log` is kept in it for later failures, so it must
// outlive its use or be replaced.
Journal* journalOpen(const StateFolder& folder, LogSink* log) {
    const std::string path = folder.path + "/" + JOURNAL_FILE_NAME;
    SchemaCheck check{};
    sqlite3* db = openChecked(folder, log, path, check);
    if (db == nullptr)
        return nullptr;
    Journal* journal = new Journal{};
    journal->db = db;
    journal->log = log;
    journal->path = path;
    if (prepare(journal, check) != SQLITE_OK) {
        // From here the handle belongs to `journal`: journalClose closes it, and with it any
        // statements already prepared, so the message has to be taken first.
        logWrite(log, LOG_NORMAL, "Can't open the journal '%s': %s!", path.c_str(),
                 sqlite3_errmsg(db));
        journalClose(journal);
        return nullptr;
    }
    return journal;
}

// Null with an empty `reason` means there is nothing to read: no file, or a database without a
// layout yet. Null with a reason is a failure to show. Nothing is created, moved or migrated here,
// unlike in journalOpen.
Journal* journalOpenToRead(const StateFolder& folder, std::string& reason) {
    const std::string path = folder.path + "/" + JOURNAL_FILE_NAME;
    reason.clear();
    struct stat file;
    // Only a missing file ends quietly; any other error goes on to the open below, which then
    // reports it.
    if (fstatat(folder.fd, JOURNAL_FILE_NAME, &file, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return nullptr;
    sqlite3* db = nullptr;
    int code = openDatabase(folder.fd, db, SQLITE_OPEN_READONLY);
    if (code == SQLITE_OK)
        code = sqlite3_exec(db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        reason = "Can't read the journal '" + path + "': " + sqlite3_errmsg(db) + "!";
        sqlite3_close(db);
        return nullptr;
    }
    const SchemaCheck check = checkSchema(db);
    // An empty database holds no job; one of an earlier layout is brought up
    // to date by the next run there, not by a reader.
    if (check.finding != SchemaFinding::Current) {
        // Behind at version 0 matches none of these branches and leaves `reason` empty, so an
        // empty database is not reported as a fault.
        if (check.finding == SchemaFinding::Unreadable)
            reason = "Can't read the journal '" + path + "': " + check.why + "!";
        else if (check.finding == SchemaFinding::Behind && check.version > 0)
            reason = "The journal '" + path + "' is of an earlier layout: a run in its data" +
                     " directory brings it up to date.";
        else if (check.finding != SchemaFinding::Behind)
            reason = "The journal '" + path + "' " + whatWasFound(check) + ".";
        closeAsFound(db);
        return nullptr;
    }
    Journal* journal = new Journal{};
    journal->db = db;
    journal->path = path;
    // This prepares the writing statements too, which SQLite allows on a read-only connection;
    // they would fail only when stepped.
    if (prepareStatements(journal) != SQLITE_OK) {
        reason = "Can't read the journal '" + path + "': " + sqlite3_errmsg(db) + "!";
        journalClose(journal);
        return nullptr;
    }
    return journal;
}

void journalClose(Journal* journal) {
    if (journal == nullptr)
        return;
    // Statements go before the database: sqlite3_close refuses a connection that still has some,
    // and its handle would then be lost with the `Journal`.
    for (const StatementText& text : STATEMENTS)
        sqlite3_finalize(journal->*text.statement);
    sqlite3_close(journal->db);
    delete journal;
}

// BEGIN IMMEDIATE takes the write lock at once, so a conflict shows here and not in the middle of
// a batch. Calls must not nest: SQLite refuses a second BEGIN, and fail() would then roll back the
// first transaction and end the journal's use.
bool journalBegin(Journal* journal) {
    return !journal->failed && run(journal, journal->begin);
}

// False also when an earlier write of the batch failed, since fail() has already rolled the batch
// back. A caller such as journalItemEnd can therefore ignore the answers of its single writes and
// look at this one alone.
bool journalCommit(Journal* journal) {
    return !journal->failed && run(journal, journal->commit);
}

namespace {

// Expects the query's parameters bound and finishes it, so the texts bound by the caller need to
// live only until this returns.
std::optional<JournalJob> lastJobRow(Journal* journal, sqlite3_stmt* query) {
    std::optional<JournalJob> job;
    if (nextRow(journal, query)) {
        job = JournalJob{sqlite3_column_int64(query, 0),
                         columnText(query, 1),
                         columnText(query, 2),
                         sqlite3_column_int64(query, 3),
                         std::nullopt,
                         valueOf<JobEnding>(JOB_ENDINGS, columnText(query, 5))};
        // A job that is running, was cut short or has been resumed has no end: it stays empty,
        // where reading the NULL column as a number would give 0.
        if (sqlite3_column_type(query, 4) != SQLITE_NULL)
            job->ended = sqlite3_column_int64(query, 4);
    }
    finish(query);
    return job;
}

} // namespace

// Both texts must match exactly, which is why the options are compared in the canonical form of
// admittingOptions. Of several such jobs the latest counts.
std::optional<JournalJob> journalLastJob(Journal* journal, std::string_view startUrl,
                                         std::string_view options) {
    if (journal->failed)
        return std::nullopt;
    bindText(journal->lastJob, 1, startUrl);
    bindText(journal->lastJob, 2, options);
    return lastJobRow(journal, journal->lastJob);
}

// Whatever its options: journalJobStart uses it to tell the user that an unfinished run with other
// options is not taken up.
std::optional<JournalJob> journalLastJobOf(Journal* journal, std::string_view startUrl) {
    if (journal->failed)
        return std::nullopt;
    bindText(journal->lastJobOf, 1, startUrl);
    return lastJobRow(journal, journal->lastJobOf);
}

std::optional<std::int64_t> journalStartJob(Journal* journal, std::string_view startUrl,
                                            std::string_view options) {
    if (journal->failed)
        return std::nullopt;
    sqlite3_stmt* insert = journal->startJob;
    bindText(insert, 1, startUrl);
    bindText(insert, 2, options);
    sqlite3_bind_int64(insert, 3, std::time(nullptr));
    if (!run(journal, insert))
        return std::nullopt;
    // The id of the row just inserted; it must be asked for before anything else is inserted on
    // this connection.
    return sqlite3_last_insert_rowid(journal->db);
}

// A run that is killed never comes here, so its job keeps the ending "running", and the next start
// finds it unfinished just as it does an interrupted one.
bool journalEndJob(Journal* journal, std::int64_t job, JobEnding ending) {
    if (journal->failed)
        return false;
    sqlite3_stmt* update = journal->endJob;
    sqlite3_bind_int64(update, 1, job);
    sqlite3_bind_int64(update, 2, std::time(nullptr));
    sqlite3_bind_text(update, 3, textOf(JOB_ENDINGS, ending), -1, SQLITE_STATIC);
    return run(journal, update);
}

// The job keeps its id, and with it the URLs and upgrades recorded under it; its start time stays
// that of the first run.
bool journalResumeJob(Journal* journal, std::int64_t job) {
    if (journal->failed)
        return false;
    sqlite3_bind_int64(journal->resumeJob, 1, job);
    return run(journal, journal->resumeJob);
}

bool journalAddUrls(Journal* journal, std::int64_t job, std::span<const JournalUrl> urls) {
    if (journal->failed)
        return false;
    // Non-zero means no transaction is open. journalItemEnd calls this inside its own batch, whose
    // commit must stay its own; startAfresh calls it with none open, and then the URLs get one
    // here, so that all are added or none.
    const bool ownTransaction = sqlite3_get_autocommit(journal->db) != 0;
    if (ownTransaction && !run(journal, journal->begin))
        return false;
    sqlite3_stmt* insert = journal->addUrl;
    for (const JournalUrl& url : urls) {
        sqlite3_bind_int64(insert, 1, job);
        bindText(insert, 2, url.url);
        sqlite3_bind_int64(insert, 3, url.depth);
        bindOptional(insert, 4, url.referrer);
        sqlite3_bind_text(insert, 5, textOf(URL_STATES, url.state), -1, SQLITE_STATIC);
        // A rule belongs to a refused URL only; for other states it is stored as NULL whatever the
        // caller filled in.
        bindOptional(insert, 6, url.state == UrlState::Refused ? std::string_view(url.rule) : "");
        // No rollback is needed: fail() has taken back the open transaction, even one the caller
        // began.
        if (!run(journal, insert))
            return false;
    }
    return !ownTransaction || run(journal, journal->commit);
}

// The rule is rewritten with every state, so a URL refused before and marked otherwise now loses
// its old rule. A URL the job does not hold changes nothing and still answers true.
bool journalMarkUrl(Journal* journal, std::int64_t job, std::string_view url, UrlState state,
                    std::string_view rule) {
    if (journal->failed)
        return false;
    sqlite3_stmt* update = journal->markUrl;
    sqlite3_bind_int64(update, 1, job);
    bindText(update, 2, url);
    sqlite3_bind_text(update, 3, textOf(URL_STATES, state), -1, SQLITE_STATIC);
    bindOptional(update, 4, state == UrlState::Refused ? rule : "");
    return run(journal, update);
}

namespace {

// False when the read failed before the end (or `visit` stopped it).
bool eachUrl(Journal* journal, sqlite3_stmt* query, std::int64_t job,
             const std::function<bool(const JournalUrl&)>& visit) {
    // The query stays open while `visit` runs. `visit` may use other statements, as
    // restorePagesToConvert does with journalFindItem, but nothing that steps this same query,
    // which would rebind and reset it under the loop.
    sqlite3_bind_int64(query, 1, job);
    bool whole = true;
    while (nextRow(journal, query)) {
        const JournalUrl url{
            columnText(query, 0), static_cast<std::uint32_t>(sqlite3_column_int64(query, 1)),
            columnText(query, 2), valueOf<UrlState>(URL_STATES, columnText(query, 3)),
            columnText(query, 4)};
        if (!visit(url)) {
            whole = false;
            break;
        }
    }
    finish(query);
    // nextRow ends the loop in the same way at the last row and at an error, so `failed` has to be
    // looked at too.
    return whole && !journal->failed;
}

// An empty list stands for no rows as well as for a failure; a caller that must know asks
// `failed`.
std::vector<JournalUrl> urlsOf(Journal* journal, sqlite3_stmt* query, std::int64_t job) {
    std::vector<JournalUrl> urls;
    if (journal->failed)
        return urls;
    // A list cut by a failed read is no list to resume.
    if (!eachUrl(journal, query, job, [&](const JournalUrl& url) {
            urls.push_back(url);
            return true;
        }))
        urls.clear();
    return urls;
}

} // namespace

// By id, so in the order the URLs were queued. Those in flight are among them: their turn was
// begun but not committed.
std::vector<JournalUrl> journalUnfinished(Journal* journal, std::int64_t job) {
    return urlsOf(journal, journal->unfinished, job);
}

std::vector<JournalUrl> journalFinished(Journal* journal, std::int64_t job) {
    return urlsOf(journal, journal->finished, job);
}

std::vector<JournalUrl> journalUrls(Journal* journal, std::int64_t job) {
    return urlsOf(journal, journal->allUrls, job);
}

// Rows are handed over as they are read, so a long list is never held whole in memory. Whether the
// walk reached its end is not passed on.
void journalEachUnfinished(Journal* journal, std::int64_t job,
                           const std::function<bool(const JournalUrl&)>& visit) {
    eachUrl(journal, journal->unfinished, job, visit);
}

void journalEachFinished(Journal* journal, std::int64_t job,
                         const std::function<bool(const JournalUrl&)>& visit) {
    eachUrl(journal, journal->finished, job, visit);
}

// No value means the job does not hold the URL, or that the read failed.
std::optional<UrlState> journalUrlState(Journal* journal, std::int64_t job, std::string_view url) {
    sqlite3_stmt* query = journal->hasUrl;
    sqlite3_bind_int64(query, 1, job);
    bindText(query, 2, url);
    std::optional<UrlState> state;
    if (nextRow(journal, query))
        state = valueOf<UrlState>(URL_STATES, columnText(query, 0));
    finish(query);
    return state;
}

JournalListFacts journalListFacts(Journal* journal, std::int64_t job) {
    JournalListFacts facts;
    sqlite3_stmt* counts = journal->listFacts;
    sqlite3_bind_int64(counts, 1, job);
    // An aggregate without GROUP BY answers one row even for a job without URLs, giving 0 and 0;
    // the counts are left alone only when the read fails.
    if (nextRow(journal, counts)) {
        facts.unfinished = static_cast<std::uint32_t>(sqlite3_column_int64(counts, 0));
        facts.finished = static_cast<std::uint32_t>(sqlite3_column_int64(counts, 1));
    }
    finish(counts);
    sqlite3_stmt* scope = journal->scopeLeft;
    sqlite3_bind_int64(scope, 1, job);
    // With depth-1 URLs 1 and 2 done and 7 queued, this is URL 7; with all three done it is 7
    // again, as the highest id. Without such a row the text stays empty, and resume falls back on
    // the start URL.
    if (nextRow(journal, scope))
        facts.scopeUrl = columnText(scope, 0);
    finish(scope);
    return facts;
}

// Replaces the whole row of a URL already recorded: a tag or date the new reply lacks becomes NULL
// instead of keeping the old copy's, and `converted` is what the caller passes. To keep the mark
// for an unchanged copy, storedItem carries it over.
bool journalRecordItem(Journal* journal, const JournalItem& item) {
    if (journal->failed)
        return false;
    sqlite3_stmt* upsert = journal->recordItem;
    bindText(upsert, 1, item.url);
    bindText(upsert, 2, item.localName);
    sqlite3_bind_int(upsert, 3, item.status);
    bindOptional(upsert, 4, item.lastModified);
    bindOptional(upsert, 5, item.etag);
    bindOptional(upsert, 6, item.expires);
    bindOptional(upsert, 7, item.mediaType);
    sqlite3_bind_int64(upsert, 8, item.size);
    sqlite3_bind_int64(upsert, 9, item.stored);
    sqlite3_bind_int(upsert, 10, item.converted ? 1 : 0);
    return run(journal, upsert);
}

std::optional<JournalItem> journalFindItem(Journal* journal, std::string_view url) {
    if (journal->failed)
        return std::nullopt;
    sqlite3_stmt* query = journal->findItem;
    bindText(query, 1, url);
    std::optional<JournalItem> item;
    if (nextRow(journal, query)) {
        // Filled by position: the columns of `findItem` and the fields of `JournalItem` must keep
        // the same order.
        item = JournalItem{columnText(query, 0),           columnText(query, 1),
                           sqlite3_column_int(query, 2),   columnText(query, 3),
                           columnText(query, 4),           columnText(query, 5),
                           columnText(query, 6),           sqlite3_column_int64(query, 7),
                           sqlite3_column_int64(query, 8), sqlite3_column_int(query, 9) != 0};
    }
    finish(query);
    return item;
}

bool journalMarkConverted(Journal* journal, std::string_view url) {
    if (journal->failed)
        return false;
    bindText(journal->markConverted, 1, url);
    return run(journal, journal->markConverted);
}

// A server already recorded for the job keeps its first row, so recordUpgrades can hand over its
// whole map each time it has grown.
bool journalAddUpgrade(Journal* journal, std::int64_t job, const JournalUpgrade& upgrade) {
    if (journal->failed)
        return false;
    sqlite3_stmt* insert = journal->addUpgrade;
    sqlite3_bind_int64(insert, 1, job);
    bindText(insert, 2, upgrade.server);
    bindText(insert, 3, upgrade.origin);
    bindText(insert, 4, upgrade.normalOrigin);
    return run(journal, insert);
}

// A read that fails midway leaves the rows read so far in the result; resume looks at `failed`
// afterwards and then drops what it took from them.
std::vector<JournalUpgrade> journalUpgrades(Journal* journal, std::int64_t job) {
    std::vector<JournalUpgrade> upgrades;
    if (journal->failed)
        return upgrades;
    sqlite3_stmt* query = journal->upgrades;
    sqlite3_bind_int64(query, 1, job);
    while (nextRow(journal, query))
        upgrades.push_back({columnText(query, 0), columnText(query, 1), columnText(query, 2)});
    finish(query);
    return upgrades;
}

bool journalHoldsItems(Journal* journal) {
    if (journal->failed)
        return false;
    const bool holds =
        nextRow(journal, journal->anyItem) && sqlite3_column_int(journal->anyItem, 0);
    finish(journal->anyItem);
    return holds;
}

namespace {

JournalKeptBody keptBodyRow(sqlite3_stmt* query) {
    JournalKeptBody body{
        columnText(query, 0), columnText(query, 1),           sqlite3_column_int64(query, 2),
        std::nullopt,         columnText(query, 4),           columnText(query, 5),
        columnText(query, 6), sqlite3_column_int64(query, 7), sqlite3_column_int64(query, 8)};
    // An unknown complete length is kept apart from a length of 0, which the NULL would read as.
    if (sqlite3_column_type(query, 3) != SQLITE_NULL)
        body.completeLength = sqlite3_column_int64(query, 3);
    return body;
}

} // namespace

bool journalKeepBody(Journal* journal, const JournalKeptBody& body) {
    if (journal->failed)
        return false;
    sqlite3_stmt* upsert = journal->keepBody;
    bindText(upsert, 1, body.url);
    bindText(upsert, 2, body.fileName);
    sqlite3_bind_int64(upsert, 3, body.keptLength);
    // When the length is unknown, parameter 4 stays NULL, as finish() cleared it after the last
    // use; on an update that NULL replaces an older length.
    if (body.completeLength)
        sqlite3_bind_int64(upsert, 4, *body.completeLength);
    bindOptional(upsert, 5, body.etag);
    bindOptional(upsert, 6, body.lastModified);
    bindOptional(upsert, 7, body.date);
    sqlite3_bind_int64(upsert, 8, body.job);
    sqlite3_bind_int64(upsert, 9, body.kept);
    return run(journal, upsert);
}

std::optional<JournalKeptBody> journalFindKeptBody(Journal* journal, std::string_view url) {
    if (journal->failed)
        return std::nullopt;
    sqlite3_stmt* query = journal->findKeptBody;
    bindText(query, 1, url);
    std::optional<JournalKeptBody> body;
    if (nextRow(journal, query))
        body = keptBodyRow(query);
    finish(query);
    return body;
}

// Removes the record only; the body's file is not touched here.
bool journalForgetKeptBody(Journal* journal, std::string_view url) {
    if (journal->failed)
        return false;
    bindText(journal->forgetKeptBody, 1, url);
    return run(journal, journal->forgetKeptBody);
}

// Ordered by `kept`, lowest first. The rows are copied and the query finished before returning, so
// the caller may forget bodies while it walks the list.
std::vector<JournalKeptBody> journalKeptBodies(Journal* journal) {
    std::vector<JournalKeptBody> bodies;
    if (journal->failed)
        return bodies;
    while (nextRow(journal, journal->keptBodies))
        bodies.push_back(keptBodyRow(journal->keptBodies));
    finish(journal->keptBodies);
    return bodies;
}

namespace {

// A page's references as one value: for each, its kind in a byte, then its
// text and its normal form, each after its length in four bytes.
void appendField(std::string& out, std::string_view text) {
    // Lowest byte first, by shifts, so the value reads the same on any machine: a length of 300
    // (0x012C) is written as 2C 01 00 00.
    const auto length = static_cast<std::uint32_t>(text.size());
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((length >> shift) & 0xFF);
    out.append(text);
}

// The reverse of appendField. False when the value ends too early; `in` may then already stand
// past the length, so the caller must give up the whole value and not try again.
bool takeField(std::string_view& in, std::string& text) {
    if (in.size() < 4)
        return false;
    std::uint32_t length = 0;
    // Through unsigned char, or a byte of 0x80 and above would be negative where char is signed.
    // 2C 01 00 00 gives 0x2C + (0x01 << 8) = 300.
    for (int i = 0; i < 4; ++i)
        length |= std::uint32_t{static_cast<unsigned char>(in[i])} << (8 * i);
    in.remove_prefix(4);
    // Compared with what is left after the length itself, so a damaged length can't reach past the
    // value.
    if (in.size() < length)
        return false;
    text.assign(in.substr(0, length));
    in.remove_prefix(length);
    return true;
}

// Used on both sides: it picks what is written and, when reading, rejects a byte that can't have
// been written. A new kind of URL has to be added here to be kept.
bool urlKind(int kind) {
    return kind == FOUND_LINK || kind == FOUND_IMAGE || kind == FOUND_APPLET ||
           kind == FOUND_REQUISITE;
}

} // namespace

bool journalKeepReferences(Journal* journal, std::string_view page,
                           const std::vector<FoundLink>& links) {
    if (journal->failed)
        return false;
    // Only the URLs: the lines of the other kinds belong to the reading.
    std::string value;
    for (const FoundLink& link : links) {
        if (!urlKind(link.kind))
            continue;
        // The kind must fit one byte. A reference whose text equals its 40-byte normal form then
        // takes 1 + 4 + 4 + 40 = 49 bytes instead of 89.
        value += static_cast<char>(link.kind);
        // The text is most often its normal form already: kept once.
        appendField(value, link.text == link.normal ? std::string_view() : link.text);
        appendField(value, link.normal);
    }
    sqlite3_stmt* upsert = journal->keepReferences;
    bindText(upsert, 1, page);
    // A page without references is stored as an empty value, not as NULL or no row:
    // journalReferences then answers an empty list, which differs from no record at all. `value`
    // is not copied and lives until run() has finished the statement.
    sqlite3_bind_blob64(upsert, 2, value.data(), value.size(), SQLITE_STATIC);
    return run(journal, upsert);
}

std::optional<std::vector<FoundLink>> journalReferences(Journal* journal, std::string_view page) {
    if (journal->failed)
        return std::nullopt;
    sqlite3_stmt* query = journal->references;
    bindText(query, 1, page);
    std::optional<std::vector<FoundLink>> links;
    if (nextRow(journal, query)) {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(query, 0));
        std::string_view in(data != nullptr ? data : "",
                            static_cast<std::size_t>(sqlite3_column_bytes(query, 0)));
        links.emplace();
        // Each pass takes a kind byte and two fields. The test of `links` ends the loop once a
        // malformed reference has reset it.
        while (links && !in.empty()) {
            const int kind = static_cast<unsigned char>(in.front());
            in.remove_prefix(1);
            FoundLink link{static_cast<FoundKind>(kind), {}, {}};
            if (urlKind(kind) && takeField(in, link.text) && takeField(in, link.normal)) {
                // An empty text is the mark journalKeepReferences leaves when text and normal form
                // are the same.
                if (link.text.empty())
                    link.text = link.normal;
                links->push_back(std::move(link));
            } else {
                // One bad entry drops the whole list: after it the start of the next can't be
                // found, and a shortened list would pass for the page's full set.
                links.reset();
            }
        }
    }
    finish(query);
    return links;
}

// Looks for the row without reading its value, so a record of no references counts too, and a
// malformed one is not noticed here.
bool journalHasReferences(Journal* journal, std::string_view page) {
    if (journal->failed)
        return false;
    sqlite3_stmt* query = journal->hasReferences;
    bindText(query, 1, page);
    const bool has = nextRow(journal, query) && sqlite3_column_int(query, 0) != 0;
    finish(query);
    return has;
}

// No value for a key never set, or after a failure; a key set to an empty text answers that empty
// text.
std::optional<std::string> journalTreeValue(Journal* journal, std::string_view key) {
    if (journal->failed)
        return std::nullopt;
    bindText(journal->treeValue, 1, key);
    std::optional<std::string> value;
    if (nextRow(journal, journal->treeValue))
        value = columnText(journal->treeValue, 0);
    finish(journal->treeValue);
    return value;
}

bool journalSetTreeValue(Journal* journal, std::string_view key, std::string_view value) {
    if (journal->failed)
        return false;
    bindText(journal->setTreeValue, 1, key);
    bindText(journal->setTreeValue, 2, value);
    return run(journal, journal->setTreeValue);
}

// The list is complete and its query finished before it is returned, so the caller may call
// journalRenameItem for its entries as it goes.
std::vector<JournalItemName> journalItemNames(Journal* journal) {
    std::vector<JournalItemName> names;
    if (journal->failed)
        return names;
    while (nextRow(journal, journal->itemNames))
        names.push_back({columnText(journal->itemNames, 0), columnText(journal->itemNames, 1)});
    finish(journal->itemNames);
    return names;
}

// Changes the recorded name only: moving the file on disk is left to the caller.
bool journalRenameItem(Journal* journal, std::string_view url, std::string_view localName) {
    if (journal->failed)
        return false;
    bindText(journal->renameItem, 1, url);
    bindText(journal->renameItem, 2, localName);
    return run(journal, journal->renameItem);
}
