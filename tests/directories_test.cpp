/*
 * Checks that makeParentDirectories creates the directories leading to a file but not the file
 * itself, can be repeated, and returns 0 even where it creates nothing.
 */
#include "platform/directories.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/support/files.h"

TEST(MakeParentDirectories, CreatesEveryMissingLevel) {
    const std::string root = makeTempDir("url");
    ASSERT_FALSE(root.empty());
    std::string file = root + "/h/a/b/index.html";
    EXPECT_EQ(makeParentDirectories(file), 0);
    struct stat info {};
    ASSERT_EQ(stat((root + "/h/a/b").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_NE(stat(file.c_str(), &info), 0) << "only directories are made";
    EXPECT_EQ(makeParentDirectories(file), 0) << "existing directories are fine";
}

TEST(MakeParentDirectories, FileInTheWayIsLeftAlone) {
    const std::string root = makeTempDir("url");
    ASSERT_FALSE(root.empty());
    writeFile(root + "/h", "a stored file");
    // Zero does not prove that the directories exist: here "h" is a regular file, so "h/a" cannot
    // be made, yet the result is still 0.
    EXPECT_EQ(makeParentDirectories(root + "/h/a/x.html"), 0);
    struct stat info {};
    ASSERT_EQ(stat((root + "/h").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(makeParentDirectories("no-separator"), 0);
}
