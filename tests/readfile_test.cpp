/*
 * Checks the two file readers on files in a temporary directory: they must give the right bytes,
 * drop what the buffer held before and say why a read failed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/readfile.h"
#include "tests/support/files.h"

namespace {

// More than one read's block, with every byte value in it.
std::string largeBytes() {
    std::string bytes;
    // 7 shares no factor with 256, so any 256 turns in a row give each byte value once.
    for (int i = 0; i < 200000; ++i)
        bytes += static_cast<char>(i * 7);
    return bytes;
}

TEST(ReadFile, WholeOrItsStartReplacingWhatTheBufferHeld) {
    const std::string dir = makeTempDir("readfile");
    ASSERT_FALSE(dir.empty());
    const std::string large = largeBytes();
    writeFile(dir + "/large", large);
    writeFile(dir + "/empty", "");

    std::string out = "left over";
    EXPECT_TRUE(readWholeFile(dir + "/large", out));
    EXPECT_EQ(out, large);
    EXPECT_TRUE(readWholeFile(dir + "/empty", out));
    EXPECT_EQ(out, "");

    // A limit past the end is no failure: 200001 asked of 200000 bytes gives all 200000.
    struct Case {
        std::size_t limit;
        std::size_t expected;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{8192, 8192}, Case{70000, 70000},
                         Case{large.size() + 1, large.size()}}) {
        SCOPED_TRACE(c.limit);
        out = "left over";
        EXPECT_TRUE(readFileStart(dir + "/large", c.limit, out));
        EXPECT_EQ(out, large.substr(0, c.expected));
    }
    removeTree(dir);
}

// The profile tells a missing file, which opens empty, from one it cannot read.
TEST(ReadFile, AFailureSaysWhy) {
    const std::string dir = makeTempDir("readfile");
    ASSERT_FALSE(dir.empty());
    std::string out;
    int error = 0;
    EXPECT_FALSE(readWholeFile(dir + "/missing", out, &error));
    EXPECT_EQ(error, ENOENT);
    // A directory exists but cannot be read as a file, so its error must differ from that of a
    // missing path.
    EXPECT_FALSE(readWholeFile(dir, out, &error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_FALSE(readFileStart(dir + "/missing", 10, out));
    removeTree(dir);
}

} // namespace
