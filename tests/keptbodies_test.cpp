// The folder of kept bodies as the next run in a data directory finds it:
// what is too old, what no row names and what has lost its file is swept.
#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "crawl/journal.h"
#include "crawl/keptbodies.h"
#include "crawl/statefolder.h"
#include "tests/support/files.h"
#include "tests/support/test_job.h"

namespace {

constexpr std::int64_t DAY = 24 * 60 * 60;

JournalKeptBody row(const std::string& url, const std::string& file, std::int64_t kept) {
    return {url, file, 4, 8, "\"t\"", "", "", 1, kept};
}

TEST(KeptBodies, TheFolderIsTheUsersAloneAndSweptAtOpen) {
    TestJob net;
    StateFolder folder;
    std::string reason;
    ASSERT_EQ(stateFolderOpen(folder, net.dir, reason), StateFolderOpen::Opened) << reason;
    const std::string bodies = folder.path + "/" + KEPT_BODIES_FOLDER;
    Journal* journal = journalOpen(folder, nullptr);
    ASSERT_NE(journal, nullptr);
    const std::int64_t now = std::time(nullptr);
    ASSERT_EQ(mkdir(bodies.c_str(), 0700), 0);
    for (const char* name : {"fresh", "old", "stray"})
        writeFile(bodies + "/" + name, "half");
    ASSERT_TRUE(journalKeepBody(journal, row("http://h/fresh", "fresh", now - 29 * DAY)));
    ASSERT_TRUE(journalKeepBody(journal, row("http://h/old", "old", now - 31 * DAY)));
    ASSERT_TRUE(journalKeepBody(journal, row("http://h/gone", "gone", now)));
    // A row that names a path out of the folder names no kept body.
    ASSERT_TRUE(journalKeepBody(journal, row("http://h/up", "../journal.db", now - 31 * DAY)));

    const int fd = openKeptBodies(folder, journal, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(filesBelow(bodies), std::vector<std::string>{"fresh"});
    const std::vector<JournalKeptBody> left = journalKeptBodies(journal);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].url, "http://h/fresh");
    EXPECT_EQ(left[0].completeLength, 8);
    EXPECT_TRUE(fileExists(folder.path + "/journal.db"));
    struct stat status {};
    ASSERT_EQ(fstat(fd, &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    close(fd);

    // A folder others may write into is not used: cut bodies are dropped.
    ASSERT_EQ(chmod(bodies.c_str(), 0755), 0);
    EXPECT_EQ(openKeptBodies(folder, journal, nullptr), -1);
    EXPECT_EQ(filesBelow(bodies), std::vector<std::string>{"fresh"});
    journalClose(journal);
    stateFolderClose(folder);
}

} // namespace
