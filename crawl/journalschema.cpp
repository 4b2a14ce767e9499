/*
 * Decides whether an open database is a journal this program can use, and builds or upgrades its
 * tables. One list of SQL steps serves both ends: migrateSchema runs the steps on the real
 * database, and checkSchema runs them on a scratch one in memory to learn what a journal of the
 * claimed version must hold. The checks go from the header to the schema entries to the file's
 * pages, and the first that fails decides the finding. migrateSchema takes its `from` as given, so
 * it has to be the version of a Behind finding.
 */
#include "crawl/journalschema.h"

#include <cstdio>
#include <iterator>
#include <set>
#include <sqlite3.h>
#include <tuple>

namespace {

// Step i takes a journal of layout i to layout i + 1: a new layout is one
// more step, and the layout a version must have is what its steps make.
constexpr const char* SCHEMA_STEPS[] = {
    R"sql(
CREATE TABLE job (
    id INTEGER PRIMARY KEY,
    start_url TEXT NOT NULL,
    options TEXT NOT NULL,
    started INTEGER NOT NULL,
    ended INTEGER,
    ending TEXT NOT NULL CHECK (ending IN ('running', 'done', 'interrupted'))
);
CREATE INDEX job_by_start ON job (start_url, options);
CREATE TABLE https_upgrade (
    job INTEGER NOT NULL REFERENCES job (id),
    server TEXT NOT NULL,
    origin TEXT NOT NULL,
    normal_origin TEXT NOT NULL,
    PRIMARY KEY (job, server)
);
CREATE TABLE url (
    id INTEGER PRIMARY KEY,
    job INTEGER NOT NULL REFERENCES job (id),
    url TEXT NOT NULL,
    depth INTEGER NOT NULL,
    referrer TEXT,
    state TEXT NOT NULL CHECK (state IN ('queued', 'in flight', 'done', 'failed', 'refused')),
    rule TEXT,
    UNIQUE (job, url)
);
CREATE INDEX url_unfinished ON url (job, id) WHERE state IN ('queued', 'in flight');
CREATE TABLE item (
    url TEXT PRIMARY KEY,
    local_name TEXT NOT NULL,
    status INTEGER NOT NULL,
    last_modified TEXT,
    etag TEXT,
    expires TEXT,
    media_type TEXT,
    size INTEGER NOT NULL,
    stored INTEGER NOT NULL,
    converted INTEGER NOT NULL
);
CREATE TABLE kept_body (
    url TEXT PRIMARY KEY,
    file_name TEXT NOT NULL UNIQUE,
    kept_length INTEGER NOT NULL,
    complete_length INTEGER,
    etag TEXT,
    last_modified TEXT,
    date TEXT,
    job INTEGER NOT NULL REFERENCES job (id),
    kept INTEGER NOT NULL
);
CREATE TABLE page_references (
    page TEXT PRIMARY KEY,
    links BLOB NOT NULL
) WITHOUT ROWID;
CREATE TABLE tree (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql",
};

// type, name, table, SQL text.
using SchemaEntry = std::tuple<std::string, std::string, std::string, std::string>;

// A NULL column becomes empty text. The indexes SQLite makes itself for UNIQUE and PRIMARY KEY
// have a NULL sql, so they compare equal on both sides.
std::string columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// An extended result code carries its primary code in the low byte: 779, a corrupt index, gives
// 11, SQLITE_CORRUPT.
bool damageCode(int code) {
    return (code & 0xFF) == SQLITE_NOTADB || (code & 0xFF) == SQLITE_CORRUPT;
}

// The message is that of the latest failure on `db`, so this must come before any further use of
// the connection.
SchemaCheck failedRead(sqlite3* db, int code, int version) {
    return {damageCode(code) ? SchemaFinding::Damaged : SchemaFinding::Unreadable, version,
            sqlite3_errmsg(db)};
}

// The one integer a pragma answers; a SQLite result code other than
// SQLITE_OK when it cannot be read.
int readPragma(sqlite3* db, const char* sql, int& value) {
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (code == SQLITE_OK) {
        code = sqlite3_step(statement);
        if (code == SQLITE_ROW) {
            value = sqlite3_column_int(statement, 0);
            code = SQLITE_OK;
        }
    }
    sqlite3_finalize(statement);
    return code;
}

int readEntries(sqlite3* db, std::set<SchemaEntry>& entries) {
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema", -1,
                                  &statement, nullptr);
    // `code` is set back to SQLITE_OK after each row to keep the loop going. It ends on
    // SQLITE_DONE, or on an error, in which case `entries` holds only part of the schema.
    while (code == SQLITE_OK && (code = sqlite3_step(statement)) == SQLITE_ROW) {
        entries.emplace(columnText(statement, 0), columnText(statement, 1),
                        columnText(statement, 2), columnText(statement, 3));
        code = SQLITE_OK;
    }
    sqlite3_finalize(statement);
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

int applySteps(sqlite3* db, int from, int to) {
    // The write lock is taken at once, so a database locked by another writer fails here, before
    // any step has run.
    int code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int step = from; step < to && code == SQLITE_OK; ++step)
        code = sqlite3_exec(db, SCHEMA_STEPS[step], nullptr, nullptr, nullptr);
    // The stamp belongs to the same transaction as the tables, so a failure cannot leave a new
    // layout under an old version number or the reverse.
    if (code == SQLITE_OK) {
        // Numbers of this program's own, never outside input.
        const std::string stamp =
            "PRAGMA application_id = " + std::to_string(JOURNAL_APPLICATION_ID) +
            "; PRAGMA user_version = " + std::to_string(to);
        code = sqlite3_exec(db, stamp.c_str(), nullptr, nullptr, nullptr);
    }
    if (code == SQLITE_OK)
        code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // SQLite ends the transaction itself on some errors, and autocommit is then on again. The
    // rollback's own result is dropped so that `code` still names the first failure.
    if (code != SQLITE_OK && sqlite3_get_autocommit(db) == 0)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return code;
}

// What the steps up to `version` make, built in memory.
std::set<SchemaEntry> layoutOf(int version) {
    std::set<SchemaEntry> entries;
    sqlite3* memory = nullptr;
    if (sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        applySteps(memory, 0, version) == SQLITE_OK)
        readEntries(memory, entries);
    // A failed open can still hand out a connection, so it is closed on either path; closing null
    // does nothing.
    sqlite3_close(memory);
    return entries;
}

std::string entryName(const SchemaEntry& entry) {
    return std::get<0>(entry) + " '" + std::get<1>(entry) + "'";
}

} // namespace

// With the one step above this is 1, and a database at 0 runs step 0 to reach it.
const int JOURNAL_SCHEMA_VERSION = static_cast<int>(std::size(SCHEMA_STEPS));

SchemaCheck checkSchema(sqlite3* db) {
    int application = 0;
    int version = 0;
    int code = readPragma(db, "PRAGMA application_id", application);
    if (code == SQLITE_OK)
        code = readPragma(db, "PRAGMA user_version", version);
    std::set<SchemaEntry> entries;
    if (code == SQLITE_OK)
        code = readEntries(db, entries);
    if (code != SQLITE_OK)
        return failedRead(db, code, version);

    if (application != JOURNAL_APPLICATION_ID) {
        // An empty database is the one this program has just made.
        if (application == 0 && version == 0 && entries.empty())
            return {SchemaFinding::Behind, 0, ""};
        // Filled only in the cases that read it below. With id 0, version 3 and no tables it says
        // "its user version is 3"; with id 0 and some tables the first entry is named instead.
        char why[64];
        if (application != 0)
            std::snprintf(why, sizeof why, "its application id is 0x%08X",
                          static_cast<unsigned>(application));
        else if (entries.empty())
            std::snprintf(why, sizeof why, "its user version is %d", version);
        return {SchemaFinding::Foreign, version,
                application == 0 && !entries.empty() ? "it holds " + entryName(*entries.begin())
                                                     : why};
    }
    // Must come before layoutOf, which would index past the end of SCHEMA_STEPS for a version
    // higher than the number of steps.
    if (version > JOURNAL_SCHEMA_VERSION)
        return {SchemaFinding::Newer, version, ""};
    // The SQL text is part of each entry, so even a changed space inside a statement of an
    // existing step makes journals already on disk fail to match.
    const std::set<SchemaEntry> expected = layoutOf(version);
    // Extra entries are looked for before missing ones. A table whose SQL differs is both, and so
    // counts as Foreign, not Damaged.
    for (const SchemaEntry& entry : entries) {
        if (!expected.contains(entry))
            return {SchemaFinding::Foreign, version, "it holds " + entryName(entry)};
    }
    for (const SchemaEntry& entry : expected) {
        if (!entries.contains(entry))
            return {SchemaFinding::Damaged, version, entryName(entry) + " is missing"};
    }

    // Left for last because it reads through the whole file. The argument 1 stops it at the first
    // fault.
    sqlite3_stmt* statement = nullptr;
    code = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr);
    // A verdict of one line has no newline: rfind then gives npos, npos + 1 wraps to 0, and the
    // text is kept whole.
    std::string verdict;
    if (code == SQLITE_OK && (code = sqlite3_step(statement)) == SQLITE_ROW) {
        verdict = columnText(statement, 0);
        code = SQLITE_OK;
    }
    sqlite3_finalize(statement);
    if (code != SQLITE_OK)
        return failedRead(db, code, version);
    // Past the line that names the database, the first fault found.
    if (verdict != "ok")
        return {SchemaFinding::Damaged, version, verdict.substr(verdict.rfind('\n') + 1)};
    return {version == JOURNAL_SCHEMA_VERSION ? SchemaFinding::Current : SchemaFinding::Behind,
            version, ""};
}

// A `from` equal to the current version runs no step and only writes the stamp again.
int migrateSchema(sqlite3* db, int from) {
    return applySteps(db, from, JOURNAL_SCHEMA_VERSION);
}
