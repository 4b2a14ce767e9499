#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "crawl/statefolder.h"
#include "tests/support/files.h"
#include "tests/support/test_job.h"

namespace {

struct stat statusOf(const std::string& path) {
    struct stat status {};
    lstat(path.c_str(), &status);
    return status;
}

TEST(StateFolder, IsMadeForTheUserAloneAndReopened) {
    TestJob net;
    const mode_t umaskBefore = umask(0);
    StateFolder folder;
    std::string reason;
    EXPECT_EQ(stateFolderOpen(folder, net.dir + "/", reason), StateFolderOpen::Opened) << reason;
    umask(umaskBefore);
    EXPECT_EQ(folder.path, net.dir + "/.quillomat");
    const struct stat status = statusOf(folder.path);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, geteuid());
    stateFolderClose(folder);
    EXPECT_EQ(folder.fd, -1);

    EXPECT_EQ(stateFolderOpen(folder, net.dir, reason), StateFolderOpen::Opened) << reason;
    stateFolderClose(folder);
}

// Anything that others could write into, or that leads elsewhere, is left
// alone: the journal there could be swapped under the run.
TEST(StateFolder, RefusesWhatIsNotTheUsersOwnFolder) {
    struct Case {
        const char* name;
        std::function<bool(const std::string& state, const std::string& elsewhere)> plant;
        const char* reason;
    };
    const Case cases[] = {
        {"symbolic link",
         [](const std::string& state, const std::string& elsewhere) {
             return mkdir(elsewhere.c_str(), 0700) == 0 &&
                    symlink(elsewhere.c_str(), state.c_str()) == 0;
         },
         "it is a symbolic link!"},
        {"file",
         [](const std::string& state, const std::string&) {
             writeFile(state, "");
             return true;
         },
         "it is not a folder!"},
        {"open to the group",
         [](const std::string& state, const std::string&) {
             return mkdir(state.c_str(), 0700) == 0 && chmod(state.c_str(), 0770) == 0;
         },
         "its mode is 0770, not 0700!"},
        {"read-only",
         [](const std::string& state, const std::string&) {
             return mkdir(state.c_str(), 0500) == 0;
         },
         "its mode is 0500, not 0700!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestJob net;
        const std::string state = net.path(".quillomat");
        const std::string elsewhere = net.path("elsewhere");
        ASSERT_TRUE(c.plant(state, elsewhere));
        StateFolder folder;
        std::string reason;
        EXPECT_EQ(stateFolderOpen(folder, net.dir, reason), StateFolderOpen::Refused);
        EXPECT_EQ(reason, "Can't use the state folder '" + state + "': " + c.reason);
        EXPECT_EQ(folder.fd, -1);
        EXPECT_TRUE(filesBelow(elsewhere).empty());
        chmod(state.c_str(), 0700);
    }
}

TEST(StateFolder, RefusesAnotherUsersFolder) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    TestJob net;
    const std::string state = net.path(".quillomat");
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    ASSERT_EQ(chown(state.c_str(), 65534, 65534), 0);
    StateFolder folder;
    std::string reason;
    EXPECT_EQ(stateFolderOpen(folder, net.dir, reason), StateFolderOpen::Refused);
    EXPECT_EQ(reason, "Can't use the state folder '" + state + "': it belongs to another user!");
}

TEST(StateFolder, NamesTheDataDirectoryThatCannotBeOpenedOrWritten) {
    TestJob net;
    StateFolder folder;
    std::string reason;
    EXPECT_EQ(stateFolderOpen(folder, net.path("missing"), reason), StateFolderOpen::Refused);
    EXPECT_EQ(reason, "Can't open the data directory '" + net.path("missing") +
                          "': No such file or directory!");

    writeFile(net.path("file"), "");
    EXPECT_EQ(stateFolderOpen(folder, net.path("file"), reason), StateFolderOpen::Refused);
    EXPECT_EQ(reason, "Can't open the data directory '" + net.path("file") + "': Not a directory!");
}

// The lock is on the open folder, so a second opening, even in the same
// process, finds it taken until the first one closes.
TEST(StateFolder, OneRunAtATime) {
    TestJob net;
    StateFolder first;
    StateFolder second;
    std::string reason;
    ASSERT_EQ(stateFolderOpen(first, net.dir, reason), StateFolderOpen::Opened) << reason;
    EXPECT_EQ(stateFolderOpen(second, net.dir, reason), StateFolderOpen::InUse);
    EXPECT_EQ(reason,
              "Can't use the data directory '" + net.dir + "': it is in use by another run!");
    EXPECT_EQ(second.fd, -1);

    stateFolderClose(first);
    EXPECT_EQ(stateFolderOpen(second, net.dir, reason), StateFolderOpen::Opened) << reason;
    stateFolderClose(second);
}

} // namespace
