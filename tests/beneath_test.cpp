// Files of the data directory reached without following a symbolic link below
// it, by the kernel's resolution and by the walk of a kernel without it.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "platform/readfile.h"
#include "platform/xattr.h"
#include "tests/support/files.h"

namespace {

// Each test runs once with openat2 and once with the walk.
class Beneath : public ::testing::TestWithParam<bool> {
  protected:
    // The layout gives each kind of link its own place: sub stands in the middle of a path, x.html
    // at its end, and datalink replaces the data directory itself. The first two must be refused,
    // the last one followed. Their targets exist, so a refusal can't be mistaken for a missing
    // file.
    void SetUp() override {
        forceBeneathWalk(GetParam());
        top = makeTempDir("beneath");
        ASSERT_FALSE(top.empty());
        data = top + "/data";
        outside = top + "/elsewhere";
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((data + "/host").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
        writeFile(outside + "/file", "outside");
        writeFile(data + "/host/page.html", "inside");
        ASSERT_EQ(symlink(outside.c_str(), (data + "/host/sub").c_str()), 0);
        ASSERT_EQ(symlink((outside + "/file").c_str(), (data + "/host/x.html").c_str()), 0);
        ASSERT_EQ(symlink(data.c_str(), (top + "/datalink").c_str()), 0);
    }
    void TearDown() override {
        // Nothing below the data directory reached the outside.
        EXPECT_EQ(filesBelow(outside), std::vector<std::string>{"file"});
        EXPECT_EQ(readFile(outside + "/file"), "outside");
        // The choice outlives the fixture, so it is put back here; otherwise the tests after a
        // Walk case would use the walk as well.
        forceBeneathWalk(false);
        removeTree(top);
    }

    std::string top, data, outside;
};

// The parameter becomes the end of the test's name, as in Resolution/Beneath.<test>/Walk, which
// tells which way of resolving failed.
INSTANTIATE_TEST_SUITE_P(Resolution, Beneath, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Openat2"; });

TEST_P(Beneath, OpensWhatLiesBelowAndRefusesEveryLinkOnTheWay) {
    // error is the errno expected from openBeneath, link the path expected from symlinkBeneath;
    // link stays empty when the path is refused for another reason than a link.
    struct Row {
        const char* name;
        std::string root;
        std::string path;
        int flags;
        int error; // 0: opens
        std::string link;
    };
    // The last row guards against comparing roots as bare text: ".../datax/file" begins with
    // ".../data" but lies beside it, so the answer is EXDEV, not ENOENT for a file that isn't
    // there.
    const Row rows[] = {
        {"a file below", data, data + "/host/page.html", O_RDONLY, 0, ""},
        {"doubled slashes", data + "/", data + "//host//page.html", O_RDONLY, 0, ""},
        {"a directory link on the way", data, data + "/host/sub/file", O_RDONLY, ELOOP,
         data + "/host/sub"},
        {"a file link at the end", data, data + "/host/x.html", O_RDONLY, ELOOP,
         data + "/host/x.html"},
        {"a new file through a link", data, data + "/host/sub/new", O_WRONLY | O_CREAT, ELOOP,
         data + "/host/sub"},
        {"a directory link opened as a path", data, data + "/host/sub", O_PATH | O_DIRECTORY, ELOOP,
         data + "/host/sub"},
        {"the data directory as a link", top + "/datalink", top + "/datalink/host/page.html",
         O_RDONLY, 0, ""},
        {"the current directory as the data directory", "", "host/page.html", O_RDONLY, 0, ""},
        {"a path not below", data, outside + "/file", O_RDONLY, EXDEV, ""},
        {"a name that merely begins alike", data, data + "x/file", O_RDONLY, EXDEV, ""},
    };
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The row with an empty root resolves host/page.html against the working directory, so that
    // has to be the data directory while the rows run.
    std::filesystem::current_path(data);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared so that an error left by an earlier row can't pass for this one's.
        errno = 0;
        const int fd = openBeneath(row.root, row.path, row.flags, 0644);
        EXPECT_EQ(fd >= 0 ? 0 : errno, row.error);
        if (fd >= 0)
            close(fd);
        // Asked for the rows that open too: for host/sub/file it names host/sub, the link itself
        // and not the whole path, and a data directory that is a link is not reported.
        EXPECT_EQ(symlinkBeneath(row.root, row.path), row.link);
    }
    // Must come before TearDown deletes the tree, or the process would be left in a removed
    // directory.
    std::filesystem::current_path(cwd);
}

TEST_P(Beneath, MakesDirectoriesOnlyBelowAndNamesWhatStandsInTheWay) {
    // Errors come back as the return value here, not through errno. The last name, item, is the
    // entry to be stored; the folders leading to it are what is checked.
    EXPECT_EQ(makeDirectoriesBeneath(data, data + "/host/a/b/item"), 0);
    struct stat status {};
    EXPECT_EQ(stat((data + "/host/a/b").c_str(), &status), 0);
    EXPECT_EQ(makeDirectoriesBeneath(data, data + "/host/sub/new/item"), ELOOP);
    std::string blocking;
    EXPECT_EQ(makeDirectoriesBeneath(data, data + "/host/page.html/item", &blocking), ENOTDIR);
    EXPECT_EQ(blocking, data + "/host/page.html");
    // A data directory that is not there yet is made, as the path to it leads.
    EXPECT_EQ(makeDirectoriesBeneath(top + "/new/data", top + "/new/data/host/item"), 0);
    EXPECT_EQ(stat((top + "/new/data/host").c_str(), &status), 0);
}

TEST_P(Beneath, RenamesRemovalsReadsAndAttributesStopAtALink) {
    // The refused rename has to leave page.html in place, since the successful rename at the end
    // moves the same file.
    EXPECT_EQ(renameBeneath(data, data + "/host/page.html", data + "/host/sub/page.html"), ELOOP);
    EXPECT_EQ(removeBeneath(data, data + "/host/sub/file"), ELOOP);
    std::string bytes;
    int error = 0;
    EXPECT_FALSE(readFileBeneath(data, data + "/host/x.html", bytes, &error));
    EXPECT_EQ(error, ELOOP);
    const std::string target = outside + "/file";
    // The target really carries the attribute, so the empty results below come from refusing the
    // link, not from a missing value. The temporary directory's file system must accept user
    // xattrs.
    ASSERT_EQ(setxattr(target.c_str(), "user.HTTP.LMODIFIED", "outside", 7, 0), 0);
    EXPECT_FALSE(getFileAttribute(data, data + "/host/x.html", "HTTP.LMODIFIED").has_value());
    EXPECT_FALSE(getFileAttribute(data, data + "/host/sub/file", "HTTP.LMODIFIED").has_value());
    EXPECT_EQ(setFileAttribute(data, data + "/host/x.html", "HTTP.LMODIFIED", {'x'}), ELOOP);
    EXPECT_EQ(setFileAttribute(data, data + "/host/sub/file", "HTTP.LMODIFIED", {'x'}), ELOOP);
    EXPECT_EQ(removeFileAttributes(data, data + "/host/sub/file"), ELOOP);
    char value[16] = {};
    // TearDown compares only names and contents, so the attribute is checked here: a write through
    // the link would have left 1 byte instead of 7, a removal would give -1.
    EXPECT_EQ(getxattr(target.c_str(), "user.HTTP.LMODIFIED", value, sizeof value), 7);
    EXPECT_EQ(std::string(value), "outside");
    EXPECT_EQ(renameBeneath(data, data + "/host/page.html", data + "/host/moved.html"), 0);
    EXPECT_TRUE(readFileBeneath(data, data + "/host/moved.html", bytes));
    EXPECT_EQ(bytes, "inside");
}

} // namespace
