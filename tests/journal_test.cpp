/*
 * Tests the SQLite-backed crawl journal by writing through its functions, closing and reopening
 * it, and comparing what comes back. Results are read through the same functions or, to see what
 * really reached the disk, through a second SQLite connection of the test's own. Other tests plant
 * foreign, newer or damaged files where the journal belongs, limit its file size, or run it in a
 * forked child that is killed or sees changed mounts. Most tests also check the captured log,
 * which must hold one exact kind of line or none. The state folder has to be open before a journal
 * is opened in it, and each test closes its own journal.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crawl/journal.h"
#include "crawl/journalschema.h"
#include "crawl/statefolder.h"
#include "engine/log.h"
#include "tests/support/files.h"
#include "tests/support/test_job.h"

namespace {

// A data directory with its state folder open, the journal's log read back
// through the test job's.
struct JournalDir {
    // A fatal ASSERT cannot be used in a constructor, so a failed open is only recorded here, and
    // the test stops at its own ASSERT on the journal it gets.
    JournalDir() {
        std::string reason;
        EXPECT_EQ(stateFolderOpen(folder, net.dir, reason), StateFolderOpen::Opened) << reason;
    }
    // Runs before the members are destroyed, so the folder is closed while the test job and its
    // directory still exist. An open journal is not closed here: the test must have done that.
    ~JournalDir() { stateFolderClose(folder); }
    std::string inFolder(const std::string& name) const { return folder.path + "/" + name; }
    Journal* open() { return journalOpen(folder, net.job.log); }

    // Declared before the folder, so it is made first and destroyed last.
    TestJob net;
    StateFolder folder;
};

// What another program, or a damaged disk, left in the journal's place,
// written with SQLite itself.
void writeDatabase(const std::string& path, const char* sql) {
    // An ASSERT here returns from this helper only; the calling test goes on, with the failure
    // recorded.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Left uncheckpointed, the last commits stay in the write-ahead log only.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Gives the first column of the first row as text, so a count comes back as "1". A file that does
// not open, a bad statement, no row and a NULL all give an empty string, which is why callers
// compare with a text that is not empty. Being a read-only connection of its own, it can also look
// at a journal that is still open, since write-ahead logging lets readers work beside a writer.
std::string queryText(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    std::string text;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr)
            text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        // The statement is still null when preparing failed, and finalizing null does nothing.
        sqlite3_finalize(statement);
    }
    // SQLite usually hands back a connection even when opening fails, and it has to be closed all
    // the same.
    sqlite3_close(db);
    return text;
}

// The files of the state folder whose names start with `prefix`.
std::vector<std::string> filesStarting(const std::string& folder, const std::string& prefix) {
    // Callers take the first name found as the moved database and join it to the folder's path. A
    // "-wal" file moved with it matches the prefix too, so they rely on filesBelow giving the
    // database's shorter name first.
    std::vector<std::string> found;
    for (const std::string& name : filesBelow(folder)) {
        if (name.starts_with(prefix))
            found.push_back(name);
    }
    return found;
}

JournalUrl queued(const std::string& url, std::uint32_t depth, const std::string& referrer) {
    return {url, depth, referrer, UrlState::Queued, ""};
}

std::vector<std::string> urlsOf(const std::vector<JournalUrl>& list) {
    std::vector<std::string> urls;
    for (const JournalUrl& url : list)
        urls.push_back(url.url);
    return urls;
}

// Three jobs are made for one site: two with the options "-Ls" and one with "-Ld". The lookups
// must therefore tell jobs apart by options as well as by address, and choose the later of the two
// that match.
TEST(Journal, JobsUrlsAndItemsRoundTrip) {
    JournalDir dir;
    Journal* journal = dir.open();
    ASSERT_NE(journal, nullptr);
    const std::string site = "http://example.com/";
    EXPECT_FALSE(journalLastJob(journal, site, "-Ls").has_value());
    const std::optional<std::int64_t> first = journalStartJob(journal, site, "-Ls");
    const std::optional<std::int64_t> other = journalStartJob(journal, site, "-Ld");
    ASSERT_TRUE(first && other);
    // Ended differently from the second job, so that finding this one by mistake would show in the
    // ending as well as in the id.
    ASSERT_TRUE(journalEndJob(journal, *first, JobEnding::Interrupted));
    const std::optional<std::int64_t> second = journalStartJob(journal, site, "-Ls");
    ASSERT_TRUE(second);

    // b.html comes before a.html on purpose: the list must come back in the order it was added,
    // and sorting by address would swap them.
    const std::vector<JournalUrl> page = {
        queued(site, 1, ""),
        queued(site + "b.html", 2, site),
        queued(site + "a.html", 2, site),
        {site + "private/", 2, site, UrlState::Refused, "robots.txt: /private/"},
    };
    ASSERT_TRUE(journalAddUrls(journal, *second, page));
    // Found again on another page: it keeps its place and state.
    ASSERT_TRUE(journalAddUrls(journal, *second, std::vector{queued(site, 3, site + "a.html")}));
    // Goes to the other job, so it must not turn up in the second job's unfinished list.
    ASSERT_TRUE(journalAddUrls(journal, *other, std::vector{queued(site + "x.html", 1, "")}));
    ASSERT_TRUE(journalMarkUrl(journal, *second, site, UrlState::Done));
    ASSERT_TRUE(journalMarkUrl(journal, *second, site + "b.html", UrlState::InFlight));

    // Only queued and in-flight addresses count as unfinished. The start page is Done and private/
    // is Refused, which leaves b.html and a.html.
    const std::vector<JournalUrl> unfinished = journalUnfinished(journal, *second);
    ASSERT_EQ(urlsOf(unfinished), (std::vector{site + "b.html", site + "a.html"}));
    EXPECT_EQ(unfinished[0].state, UrlState::InFlight);
    EXPECT_EQ(unfinished[1].state, UrlState::Queued);
    EXPECT_EQ(unfinished[1].depth, 2u);
    EXPECT_EQ(unfinished[1].referrer, site);
    // Failed and Refused are final states just as Done is, so after these two calls nothing is
    // left to resume.
    ASSERT_TRUE(journalMarkUrl(journal, *second, site + "b.html", UrlState::Failed));
    ASSERT_TRUE(journalMarkUrl(journal, *second, site + "a.html", UrlState::Refused, "-S1000"));
    EXPECT_TRUE(journalUnfinished(journal, *second).empty());
    ASSERT_TRUE(journalEndJob(journal, *second, JobEnding::Done));

    JournalItem item{site + "a.html",
                     "example.com/a.html",
                     200,
                     "Tue, 01 Apr 2025 10:00:00 GMT",
                     "\"v1\"",
                     "",
                     "text/html; charset=utf-8",
                     1234,
                     1743501600,
                     false};
    ASSERT_TRUE(journalRecordItem(journal, item));
    // The same address is recorded again with two fields changed. The later row count of 1 and the
    // new tag show that this replaces the item and does not add a second one.
    item.etag = "W/\"v2\"";
    item.converted = true;
    ASSERT_TRUE(journalRecordItem(journal, item));
    EXPECT_FALSE(journalTreeValue(journal, "names").has_value());
    ASSERT_TRUE(journalSetTreeValue(journal, "names", "linux"));
    ASSERT_TRUE(journalSetTreeValue(journal, "names", "portable"));
    journalClose(journal);

    // Reopened so that everything below is read from what was stored, not from anything the first
    // handle held in memory.
    journal = dir.open();
    ASSERT_NE(journal, nullptr);
    const std::optional<JournalJob> last = journalLastJob(journal, site, "-Ls");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, *second);
    EXPECT_EQ(last->ending, JobEnding::Done);
    EXPECT_TRUE(last->ended.has_value());
    EXPECT_GE(*last->ended, last->started);
    // This job was never ended, and closing the journal does not end it either.
    EXPECT_EQ(journalLastJob(journal, site, "-Ld")->ending, JobEnding::Running);
    EXPECT_EQ(urlsOf(journalUnfinished(journal, *other)), std::vector{site + "x.html"});
    // The inner query puts the rows in order before group_concat joins them. A '-' stands for a
    // NULL rule, so "done -" also shows that an empty rule is stored as NULL. Four entries for
    // five additions to this job show that the repeated start page made no new row.
    const std::string states = "SELECT group_concat(state || ' ' || ifnull(rule, '-'), ', ')"
                               " FROM (SELECT * FROM url WHERE job = " +
                               std::to_string(*second) + " ORDER BY id)";
    EXPECT_EQ(queryText(dir.inFolder(JOURNAL_FILE_NAME), states.c_str()),
              "done -, failed -, refused -S1000, refused robots.txt: /private/");

    const std::optional<JournalItem> found = journalFindItem(journal, site + "a.html");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->localName, item.localName);
    EXPECT_EQ(found->status, 200);
    EXPECT_EQ(found->lastModified, item.lastModified);
    EXPECT_EQ(found->etag, "W/\"v2\"");
    EXPECT_EQ(found->expires, "");
    EXPECT_EQ(found->mediaType, item.mediaType);
    EXPECT_EQ(found->size, 1234);
    EXPECT_EQ(found->stored, 1743501600);
    EXPECT_TRUE(found->converted);
    EXPECT_FALSE(journalFindItem(journal, site + "b.html").has_value());
    EXPECT_EQ(queryText(dir.inFolder(JOURNAL_FILE_NAME), "SELECT count(*) FROM item"), "1");
    EXPECT_EQ(journalTreeValue(journal, "names"), "portable");
    EXPECT_FALSE(journalTreeValue(journal, "other").has_value());

    // Must come before the journal is closed, since SQLite normally removes the "-wal" and "-shm"
    // files when the last connection closes.
    for (const char* name : {"journal.db", "journal.db-wal", "journal.db-shm"}) {
        struct stat status {};
        ASSERT_EQ(stat(dir.inFolder(name).c_str(), &status), 0) << name;
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type,
        // so the file must be open to its owner alone and to nobody else.
        EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
    }
    EXPECT_EQ(queryText(dir.inFolder(JOURNAL_FILE_NAME), "PRAGMA journal_mode"), "wal");
    journalClose(journal);
    EXPECT_TRUE(dir.net.messages().empty());
}

// A page's references come back as they were kept, in order; a value that
// is not whole (written by hand, say) is none, never a list cut short.
TEST(Journal, APagesReferencesRoundTripAndAValueNotWholeIsNone) {
    JournalDir dir;
    Journal* journal = dir.open();
    ASSERT_NE(journal, nullptr);
    const std::string page = "http://example.com/a.html";
    EXPECT_FALSE(journalHasReferences(journal, page));
    EXPECT_FALSE(journalReferences(journal, page).has_value());
    // The second entry has no normal form and is to be dropped. The last one holds a newline and a
    // byte that is not valid UTF-8, so its text survives only if it is stored byte for byte.
    const std::vector<FoundLink> links = {
        {FOUND_LINK, "http://example.com/b", "http://example.com/b"},
        {FOUND_NOT_WEB, "mailto:x@example.com", ""},
        {FOUND_IMAGE, "http://EXAMPLE.com:80/c.png", "http://example.com/c.png"},
        {FOUND_REQUISITE, "http://example.com/\xff\n", "http://example.com/%FF%0A"},
    };
    ASSERT_TRUE(journalKeepReferences(journal, page, links));
    EXPECT_TRUE(journalHasReferences(journal, page));
    const std::optional<std::vector<FoundLink>> back = journalReferences(journal, page);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 3u) << "only URLs are kept";
    for (std::size_t i = 0; i < back->size(); ++i) {
        // Skips the dropped entry at index 1: results 0, 1 and 2 are compared with links 0, 2 and
        // 3.
        const FoundLink& kept = links[i == 0 ? 0 : i + 1];
        EXPECT_EQ((*back)[i].kind, kept.kind);
        EXPECT_EQ((*back)[i].text, kept.text);
        EXPECT_EQ((*back)[i].normal, kept.normal);
    }
    // Keeping references again replaces the earlier ones. An empty list is an answer of its own,
    // distinct from a page for which nothing was kept.
    ASSERT_TRUE(journalKeepReferences(journal, page, {}));
    const std::optional<std::vector<FoundLink>> none = journalReferences(journal, page);
    ASSERT_TRUE(none.has_value()) << "kept, and empty";
    EXPECT_TRUE(none->empty());
    journalClose(journal);

    // Only the stored value is bad; the database around it is sound. The journal must therefore
    // still open, and just this page's references count as none.
    writeDatabase(dir.inFolder(JOURNAL_FILE_NAME),
                  "UPDATE page_references SET links = x'00050000006874'");
    journal = dir.open();
    ASSERT_NE(journal, nullptr);
    EXPECT_FALSE(journalReferences(journal, page).has_value());
    journalClose(journal);
}

// kill -9 in the middle of a job: what was committed is there, the job is
// still Running, and its list resumes with what was queued or in flight.
TEST(Journal, AJobCutShortLeavesItsUnfinishedList) {
    JournalDir dir;
    // The child opens the state folder itself, and the parent must not be holding its lock at that
    // moment.
    stateFolderClose(dir.folder);
    const std::string site = "http://example.com/";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child uses no test assertions, as they would be recorded in its own copy of the process
    // and lost. If a step fails here, the parent finds the wrong rows below.
    if (child == 0) {
        StateFolder folder;
        std::string reason;
        Journal* journal = stateFolderOpen(folder, dir.net.dir, reason) == StateFolderOpen::Opened
                               ? journalOpen(folder, nullptr)
                               : nullptr;
        if (journal != nullptr) {
            const std::int64_t job = journalStartJob(journal, site, "-Ls").value_or(0);
            journalAddUrls(journal, job, std::vector{queued(site, 1, "")});
            journalMarkUrl(journal, job, site, UrlState::Done);
            std::vector<JournalUrl> links;
            for (int i = 0; i < 30; ++i)
                links.push_back(queued(site + std::to_string(i) + ".html", 2, site));
            journalAddUrls(journal, job, links);
            journalMarkUrl(journal, job, site + "0.html", UrlState::Done);
            journalMarkUrl(journal, job, site + "1.html", UrlState::InFlight);
            // Begun and never committed: none of it counts.
            journalBegin(journal);
            journalMarkUrl(journal, job, site + "1.html", UrlState::Done);
            journalAddUrls(journal, job, std::vector{queued(site + "late.html", 3, site)});
        }
        // SIGKILL cannot be caught, so no destructor runs, the journal is not closed and SQLite
        // gets no chance to roll back or tidy up. The next opening has to cope with the files as
        // they lie.
        raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The killed run's lock went with it.
    std::string reason;
    ASSERT_EQ(stateFolderOpen(dir.folder, dir.net.dir, reason), StateFolderOpen::Opened) << reason;
    Journal* journal = dir.open();
    ASSERT_NE(journal, nullptr);
    const std::optional<JournalJob> job = journalLastJob(journal, site, "-Ls");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->ending, JobEnding::Running);
    EXPECT_FALSE(job->ended.has_value());
    const std::vector<JournalUrl> unfinished = journalUnfinished(journal, job->id);
    // Of the 30 links 0.html was done, which leaves 29. The start page was done as well, late.html
    // was never committed, and 1.html is still in flight because the change to Done was in the
    // open batch.
    ASSERT_EQ(unfinished.size(), 29u);
    EXPECT_EQ(unfinished[0].url, site + "1.html");
    EXPECT_EQ(unfinished[0].state, UrlState::InFlight);
    for (std::size_t i = 1; i < unfinished.size(); ++i)
        EXPECT_EQ(unfinished[i].url, site + std::to_string(i + 1) + ".html");
    journalClose(journal);
    EXPECT_TRUE(dir.net.messages().empty());
}

// One case of the test below: `plant` puts a file where the journal belongs before the first
// opening, and the other fields say how it must be named, logged and kept.
struct Misplaced {
    const char* name;
    // Called with the state folder already open and no journal in it yet.
    std::function<void(const std::string& path)> plant;
    const char* keptAs;  // the kept name's start, after "journal.db."
    const char* line;    // the log line, after "The journal '...' "
    const char* keptSql; // what the kept database still answers, or null: not a database
    // The text expected from `keptSql`, and null whenever that is null.
    const char* kept;
};

// Damaged and foreign databases are moved aside, write-ahead log and all,
// and a new journal takes their place.
TEST(Journal, WhatIsNotAWholeJournalOfOursIsKeptAsideAndReplaced) {
    // A database of a newer layout must carry our application id, or it would be taken for another
    // program's before its version mattered.
    const std::string ours = "PRAGMA application_id = " + std::to_string(JOURNAL_APPLICATION_ID);
    const Misplaced cases[] = {
        {"not a database", [](const std::string& path) { writeFile(path, std::string(5000, 'x')); },
         "damaged-", "is damaged (file is not a database)", nullptr, nullptr},
        {"cut short",
         [](const std::string& path) {
             // The 20000-byte value makes the file far longer than the 8192 bytes left by the cut.
             // The start of the file stays intact, so unlike the case above it still looks like
             // SQLite's, and only the missing pages give it away.
             writeDatabase(path, "CREATE TABLE t (x); INSERT INTO t VALUES (zeroblob(20000));");
             ASSERT_EQ(truncate(path.c_str(), 8192), 0);
         },
         "damaged-", "is damaged (", nullptr, nullptr},
        {"another program's",
         [](const std::string& path) {
             // writeDatabase leaves this table and its row in the write-ahead log. The query for
             // 'kept' is answered only if that log was moved together with the database and
             // renamed to match.
             writeDatabase(path, "PRAGMA journal_mode = WAL; CREATE TABLE notes (text);"
                                 " INSERT INTO notes VALUES ('kept');");
         },
         "foreign-", "is not this program's (it holds table 'notes')", "SELECT text FROM notes",
         "kept"},
        {"another application id",
         [](const std::string& path) {
             // 305419896 is 0x12345678, the form in which the log line gives it. The database has
             // no tables, so the id alone must mark it as foreign.
             writeDatabase(path, "PRAGMA application_id = 305419896; PRAGMA user_version = 1;");
         },
         "foreign-", "is not this program's (its application id is 0x12345678)",
         "PRAGMA application_id", "305419896"},
        {"a newer version's",
         [ours](const std::string& path) {
             writeDatabase(path, (ours + "; PRAGMA user_version = 99;"
                                         " PRAGMA journal_mode = WAL; CREATE TABLE later (x);")
                                     .c_str());
         },
         "newer-", "is of a newer version of the program (layout 99)", "PRAGMA user_version", "99"},
    };
    for (const Misplaced& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory and log for each case, so that exactly one log line and one kept
        // database are expected.
        JournalDir dir;
        const std::string path = dir.inFolder(JOURNAL_FILE_NAME);
        c.plant(path);
        // Taken while no connection is open, so the bytes are at rest. The second read is empty
        // for cases that leave no write-ahead log.
        const std::string before = readFile(path);
        const std::string walBefore = readFile(path + "-wal");

        Journal* journal = dir.open();
        ASSERT_NE(journal, nullptr);
        ASSERT_TRUE(journalStartJob(journal, "http://example.com/", ""));
        journalClose(journal);

        const std::vector<std::string> kept =
            filesStarting(dir.folder.path, std::string("journal.db.") + c.keptAs);
        ASSERT_FALSE(kept.empty());
        const std::string keptPath = dir.inFolder(kept[0]);
        // Compared before queryText opens the kept database, because even a read-only opening in
        // write-ahead mode may create files beside it.
        EXPECT_EQ(readFile(keptPath), before);
        if (!walBefore.empty()) {
            EXPECT_EQ(readFile(keptPath + "-wal"), walBefore);
        }
        if (c.keptSql != nullptr) {
            EXPECT_EQ(queryText(keptPath, c.keptSql), c.kept);
        }
        const std::vector<std::string> lines = dir.net.messages();
        ASSERT_EQ(lines.size(), 1u);
        const std::string start = "The journal '" + path + "' " + c.line;
        EXPECT_EQ(lines[0].substr(0, start.size()), start);
        EXPECT_TRUE(lines[0].ends_with(": it is kept as '" + kept[0] + "', and a new one begun."))
            << lines[0];
        // The job started above is in the new file at the usual path, so the replacement works as
        // a journal and is not just an empty file.
        EXPECT_EQ(queryText(path, "SELECT start_url FROM job"), "http://example.com/");
    }
}

// A reader beside a run never repairs: what is not a journal of this
// layout is named and left as it was found, and a missing one is not made.
TEST(Journal, OpenedToReadWhatIsNoJournalIsNamedAndLeftAsItWas) {
    const std::string ours = "PRAGMA application_id = " + std::to_string(JOURNAL_APPLICATION_ID);
    const struct {
        const char* name;
        std::function<void(const std::string& path)> plant;
        std::string reason; // after "The journal '...' "; empty: none
    } cases[] = {
        {"none", [](const std::string&) {}, ""},
        {"not a database", [](const std::string& path) { writeFile(path, std::string(5000, 'x')); },
         "is damaged (file is not a database)."},
        {"a newer version's",
         [ours](const std::string& path) {
             writeDatabase(path,
                           (ours + "; PRAGMA user_version = 99; CREATE TABLE later (x);").c_str());
         },
         "is of a newer version of the program (layout 99)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JournalDir dir;
        const std::string path = dir.inFolder(JOURNAL_FILE_NAME);
        c.plant(path);
        const std::vector<std::string> before = filesBelow(dir.folder.path);
        const std::string bytes = readFile(path);
        // Starts with a text of its own so that the "none" case can show the call clears it: a
        // missing journal gives null and an empty reason, not a stale one.
        std::string reason = "unchanged";
        EXPECT_EQ(journalOpenToRead(dir.folder, reason), nullptr);
        EXPECT_EQ(reason, c.reason.empty() ? "" : "The journal '" + path + "' " + c.reason);
        // Comparing the whole list catches a file moved aside, a new journal, and a "-wal" or
        // "-shm" file left by looking.
        EXPECT_EQ(filesBelow(dir.folder.path), before);
        EXPECT_EQ(readFile(path), bytes);
    }
}

TEST(Journal, ADamagedPageIsFoundByTheCheck) {
    JournalDir dir;
    const std::string path = dir.inFolder(JOURNAL_FILE_NAME);
    Journal* journal = dir.open();
    ASSERT_NE(journal, nullptr);
    const std::int64_t job = journalStartJob(journal, "http://example.com/", "").value_or(0);
    std::vector<JournalUrl> links;
    for (int i = 0; i < 500; ++i)
        links.push_back(queued("http://example.com/" + std::to_string(i) + ".html", 2, ""));
    ASSERT_TRUE(journalAddUrls(journal, job, links));
    journalClose(journal);
    // The header of the list's first leaf page.
    const int root =
        std::stoi(queryText(path, "SELECT rootpage FROM sqlite_schema WHERE name = 'url'"));
    // Pages are numbered from 1, so page n starts at byte (n - 1) * 4096: a root page of 5 would
    // start at 16384. Eight bytes are overwritten by eight, so the file keeps its length and only
    // its content is wrong.
    std::string bytes = readFile(path);
    // Makes sure the page lies within the database file itself, where the change below is made.
    ASSERT_GT(bytes.size(), static_cast<std::size_t>(root) * 4096);
    bytes.replace(static_cast<std::size_t>(root - 1) * 4096, 8, 8, 'B');
    writeFile(path, bytes);

    journal = dir.open();
    ASSERT_NE(journal, nullptr);
    // The damaged journal was replaced when it was opened, so the job written before is unknown to
    // the new one.
    EXPECT_FALSE(journalLastJob(journal, "http://example.com/", "").has_value());
    journalClose(journal);
    const std::vector<std::string> lines = dir.net.messages();
    ASSERT_EQ(lines.size(), 1u);
    // The file's header is untouched, so SQLite still accepts it as a database. The message names
    // a page, which shows that the pages themselves were examined.
    EXPECT_NE(lines[0].find("is damaged (Page "), std::string::npos) << lines[0];
    const std::vector<std::string> kept = filesStarting(dir.folder.path, "journal.db.damaged-");
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(readFile(dir.inFolder(kept[0])), bytes);
}

// A full disk (here the limit on a file's size): the failure is named once,
// every later call does nothing, and the journal keeps whole batches only.
TEST(Journal, AJournalThatCannotBeWrittenIsNamedOnce) {
    JournalDir dir;
    Journal* journal = dir.open();
    ASSERT_NE(journal, nullptr);
    const std::int64_t job = journalStartJob(journal, "http://example.com/", "").value_or(0);
    std::vector<JournalUrl> batch;
    int added = 0;
    {
        // Applies to the end of this block, so the closing of the journal is under the limit too
        // and the reopening below is not. The 2000 addresses of about 220 bytes each come to some
        // 440 KB, well over 256 KiB, so the limit is reached before the rounds run out.
        FileSizeLimit limit(256 * 1024);
        for (int round = 0; round < 200; ++round) {
            batch.clear();
            for (int i = 0; i < 10; ++i)
                batch.push_back(queued("http://example.com/" + std::string(200, 'p') +
                                           std::to_string(round * 10 + i),
                                       2, "http://example.com/"));
            if (!journalAddUrls(journal, job, batch))
                break;
            // Counted only after the whole batch was accepted, so `added` is what the journal has
            // promised to hold.
            added += 10;
        }
        EXPECT_GT(added, 0);
        EXPECT_LT(added, 2000);
        EXPECT_TRUE(journal->failed);
        EXPECT_FALSE(journalMarkUrl(journal, job, batch[0].url, UrlState::Done));
        EXPECT_FALSE(journalAddUrls(journal, job, batch));
        // After a failure reading gives nothing either, although rows were stored; the full list
        // is seen only after reopening.
        EXPECT_TRUE(journalUnfinished(journal, job).empty());
        journalClose(journal);
    }
    const std::vector<std::string> lines = dir.net.messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Can't write the journal '" + dir.inFolder(JOURNAL_FILE_NAME) + "': disk I/O error!");

    // Starts the log anew, so that the last check sees only what the reopening writes. dir.open()
    // takes the job's current log.
    dir.net.openLog(LOG_NORMAL);
    journal = dir.open();
    ASSERT_NE(journal, nullptr);
    // Equality shows both halves of the rule: no accepted batch was lost, and no row of the
    // refused batch was left behind.
    EXPECT_EQ(journalUnfinished(journal, job).size(), static_cast<std::size_t>(added));
    journalClose(journal);
    EXPECT_TRUE(dir.net.messages().empty());
}

// The point at which the child changes its mounts: before the state folder is opened, so that
// every opening meets them, or after it, so that only the journal's opening does.
enum class MountWhen { BeforeFolder, BeforeJournal };

// The log of a run in a mount namespace of its own, where `mounts` changes
// what paths lead to; none when the system gives no such namespace. The run
// opens the state folder of `dataDir`, then the journal, and writes a job
// into it.
std::optional<std::vector<std::string>> runInMountNamespace(const std::string& dataDir,
                                                            MountWhen when,
                                                            const std::function<bool()>& mounts) {
    // Carries the child's log lines back to the parent. The mounts vanish with the child's
    // namespace, so the parent never has to undo them.
    int channel[2];
    if (pipe(channel) != 0)
        return std::nullopt;
    const pid_t child = fork();
    // Each path through the child ends in _exit, so it never returns into the test runner and does
    // not run the destructors that would remove the parent's directories.
    if (child == 0) {
        close(channel[0]);
        struct Lines : LogListener {
            void logLine(std::uint32_t, const char* line) override {
                // Past the time prefix.
                text += std::string(line).substr(std::string(line).find("  ") + 2) + "\n";
            }
            std::string text;
        } lines;
        // A new namespace may still share mount events with the old one, so everything is made
        // private first; otherwise the mounts made here could spread to the whole system. Ordinary
        // users usually lack the right to do this, and any failure ends in the exit status that
        // the parent turns into "none".
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            (when == MountWhen::BeforeFolder && !mounts()))
            _exit(77);
        LogSink* log = logOpen(std::nullopt, &lines, LOG_NORMAL);
        StateFolder folder;
        std::string reason;
        // A folder that cannot be opened gives its reason as a string and not through the log, so
        // it is added by hand and both kinds of failure reach the parent in the same form.
        if (stateFolderOpen(folder, dataDir, reason) != StateFolderOpen::Opened)
            lines.text += reason + "\n";
        else if (when == MountWhen::BeforeJournal && !mounts())
            _exit(77);
        else if (Journal* journal = journalOpen(folder, log)) {
            journalStartJob(journal, "http://example.com/", "");
            journalClose(journal);
        }
        logClose(log);
        const bool sent = write(channel[1], lines.text.data(), lines.text.size()) ==
                          static_cast<ssize_t>(lines.text.size());
        _exit(sent ? 0 : 1);
    }
    // The parent's copy of the writing end must be closed, or the read loop below would never see
    // the end of the data.
    close(channel[1]);
    std::string text;
    char buffer[4096];
    // Read to the end before waiting for the child, which could otherwise block on a full pipe
    // while the parent waits for it.
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    std::vector<std::string> lines;
    // Each line ends in a newline, so "a\nb\n" gives {"a", "b"} and an empty text gives an empty
    // list, which means a run that logged nothing.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Two steps are needed: a remount works only on a mount point, so the directory is first bound
// onto itself, and then that mount alone is made read-only. The file system beneath stays writable
// elsewhere.
bool remountReadOnly(const std::string& dir) {
    return mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

TEST(Journal, AReadOnlyDataDirectoryGivesItsReason) {
    TestJob net;
    const std::string fresh = net.path("fresh");
    const std::string used = net.path("used");
    ASSERT_EQ(mkdir(fresh.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(used.c_str(), 0755), 0);
    // With its state folder already there, this directory gets past the step at which `fresh`
    // fails, so the error comes from opening the journal.
    ASSERT_EQ(mkdir((used + "/.quillomat").c_str(), 0700), 0);
    // Covers the parent of both directories, so one function serves both runs.
    const auto readOnly = [&] { return remountReadOnly(net.dir); };
    const std::optional<std::vector<std::string>> unmade =
        runInMountNamespace(fresh, MountWhen::BeforeFolder, readOnly);
    if (!unmade)
        GTEST_SKIP() << "no mount namespace to make a read-only folder in";
    EXPECT_EQ(*unmade, std::vector<std::string>{"Can't create the state folder '" + fresh +
                                                "/.quillomat': Read-only file system!"});
    EXPECT_EQ(runInMountNamespace(used, MountWhen::BeforeFolder, readOnly),
              std::vector<std::string>{"Can't open the journal '" + used +
                                       "/.quillomat/journal.db': Read-only file system!"});
    EXPECT_EQ(filesBelow(used), std::vector<std::string>{});
}

// A data directory hidden under another mount after its state folder was
// opened: the journal is still written in the folder that was opened.
TEST(Journal, IsReachedThroughTheOpenFolderNotItsPath) {
    JournalDir dir;
    stateFolderClose(dir.folder);
    const std::string cover = makeTempDir("cover");
    ASSERT_FALSE(cover.empty());
    const std::optional<std::vector<std::string>> lines =
        runInMountNamespace(dir.net.dir, MountWhen::BeforeJournal, [&] {
            // From here on the directory's path leads to `cover`. A journal opened by that path
            // would land there, while one opened through the folder already held goes to the
            // hidden directory.
            return mount(cover.c_str(), dir.net.dir.c_str(), nullptr, MS_BIND, nullptr) == 0;
        });
    if (!lines)
        GTEST_SKIP() << "no mount namespace to hide the data directory in";
    EXPECT_EQ(*lines, std::vector<std::string>{});
    EXPECT_EQ(filesBelow(cover), std::vector<std::string>{});
    // The parent never had the mount, so the same path leads to the real directory here, and the
    // job must be found in it.
    EXPECT_EQ(queryText(dir.inFolder(JOURNAL_FILE_NAME), "SELECT start_url FROM job"),
              "http://example.com/");
    removeTree(cover);
}

} // namespace
