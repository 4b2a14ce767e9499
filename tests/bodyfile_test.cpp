#include "engine/bodyfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/xattr.h"
#include "tests/support/companion_record.h"
#include "tests/support/files.h"

namespace {

// Another process that holds a lock on `path` while it lives, the way a live
// run holds the part file it writes.
struct LockingProcess {
    explicit LockingProcess(const std::string& path) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(release), 0);
        child = fork();
        if (child == 0) {
            const int fd = open(path.c_str(), O_RDWR);
            const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) {
                _exit(1);
            }
            char byte;
            close(release[1]);
            while (read(release[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        char ok = 'n';
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y');
        close(ready[0]);
        close(release[0]);
    }
    ~LockingProcess() {
        close(release[1]);
        int status = 0;
        waitpid(child, &status, 0);
    }
    pid_t child = -1;
    int release[2] = {-1, -1};
};

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What a killed run left is removed when a run first writes into the
// directory; what a live run holds stays, and so does every stored item.
TEST(BodyFile, RemovesTheLeftoversOfAKilledRunAndNothingALiveRunHolds) {
    const std::string dir = makeTempDir("bodyfile");
    ASSERT_FALSE(dir.empty());
    writeFile(dir + "/|part.999999.0", "left by a killed run");
    writeFile(dir + "/page.html|eanew", "left by a killed run");
    writeFile(dir + "/|part.999999.1", "held by a live run");
    writeFile(dir + "/page.html", "stored");
    writeFile(dir + "/page.html|ea", "stored dates");
    {
        LockingProcess live(dir + "/|part.999999.1");
        BodyFile file;
        ASSERT_EQ(bodyFileCreate(file, dir, dir + "/new.html", -1), 0);
        // The new part file is held as well, by this run.
        const int other = openat(file.dirFd, file.partPath.c_str(), O_RDONLY);
        ASSERT_GE(other, 0);
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
        std::size_t room = 0;
        char block[16];
        char* slot = bodyFileSlot(file, block, sizeof block, room);
        ASSERT_NE(slot, nullptr);
        std::copy_n("new", 3, slot);
        EXPECT_EQ(bodyFileCommit(file, slot, 3), 0);
        EXPECT_EQ(bodyFileFinish(file, true), 0);
        EXPECT_EQ(bodyFileBytes(file), "new");
        EXPECT_EQ(bodyFileStore(file, dir, dir + "/new.html", false), 0);
    }
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"new.html", "page.html", "page.html|ea",
                                                      "|part.999999.1"}));
    EXPECT_EQ(readFile(dir + "/new.html"), "new");
    removeTree(dir);
}

// A finished part file for `localPath` that holds `body`.
void finishedPart(BodyFile& file, const std::string& localPath, const std::string& body) {
    ASSERT_EQ(bodyFileCreate(file, "/", localPath, -1), 0);
    std::size_t room = 0;
    char* slot = bodyFileSlot(file, nullptr, 0, room);
    ASSERT_NE(slot, nullptr);
    ASSERT_GE(room, body.size());
    std::copy(body.begin(), body.end(), slot);
    ASSERT_EQ(bodyFileCommit(file, slot, body.size()), 0);
    ASSERT_EQ(bodyFileFinish(file, true), 0);
}

// The earlier copy's dates go only with the earlier copy: a rename that
// fails (here the name is a folder with files in it) leaves them, whether
// they are xattrs or in an older run's companion record.
TEST(BodyFile, StoringOverAnEarlierCopyKeepsItsDatesUntilTheRenameSucceeded) {
    const std::vector<unsigned char> date = {'d', 'a', 't', 'e'};
    struct RealXattrsAfter {
        ~RealXattrsAfter() { forceAttributeCompanion(false); }
    } restore;
    for (const bool companion : {false, true}) {
        SCOPED_TRACE(companion ? "companion record" : "xattrs");
        forceAttributeCompanion(companion);
        const std::string dir = makeTempDir("bodyfile");
        ASSERT_FALSE(dir.empty());
        const std::string stored = dir + "/stored.html";
        const std::string folder = dir + "/folder";
        writeFile(stored, "old");
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        writeFile(folder + "/inside", "kept");
        for (const std::string& path : {stored, folder}) {
            if (companion)
                writeCompanionRecord(path, {{"HTTP.LMODIFIED", "date"}});
            else
                ASSERT_EQ(setFileAttribute("/", path, "HTTP.LMODIFIED", date), 0);
        }

        BodyFile failing;
        finishedPart(failing, folder, "new");
        EXPECT_EQ(bodyFileStore(failing, "/", folder, true), EISDIR);
        EXPECT_EQ(getFileAttribute("/", folder, "HTTP.LMODIFIED"), date);
        EXPECT_EQ(readFile(folder + "/inside"), "kept");

        BodyFile working;
        finishedPart(working, stored, "new");
        EXPECT_EQ(bodyFileStore(working, "/", stored, true), 0);
        EXPECT_EQ(readFile(stored), "new");
        EXPECT_EQ(getFileAttribute("/", stored, "HTTP.LMODIFIED"), std::nullopt);

        std::vector<std::string> left = {"folder", "stored.html"};
        if (companion)
            left.insert(left.begin() + 1, "folder|ea");
        EXPECT_EQ(namesIn(dir), left) << "no part file is left, nor the replaced copy's record";
        removeTree(dir);
    }
}

} // namespace
