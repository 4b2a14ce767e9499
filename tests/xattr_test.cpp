#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/xattr.h"
#include "tests/support/files.h"
#include "tests/support/test_job.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Forces the companion record for one test and restores real xattrs after it.
struct CompanionForced {
    CompanionForced() { forceAttributeCompanion(true); }
    ~CompanionForced() { forceAttributeCompanion(false); }
};

TEST(FileAttributes, RealXattrsRoundTripAndOnlyOurOwnAreRemoved) {
    TestJob net;
    const std::string path = net.path("file");
    writeFile(path, "x");
    EXPECT_EQ(setFileAttribute(net.dir, path, "HTTP.LMODIFIED", bytes("one")), 0);
    EXPECT_EQ(setFileAttribute(net.dir, path, "HTTP.LMODIFIED", bytes("two")), 0);
    EXPECT_EQ(setFileAttribute(net.dir, path, "HTTP.EXPIRES", Bytes{}), 0);
    EXPECT_EQ(setFileAttribute(net.dir, path, "other", bytes("kept")), 0);
    EXPECT_EQ(getFileAttribute(net.dir, path, "HTTP.LMODIFIED"), bytes("two"));
    EXPECT_EQ(getFileAttribute(net.dir, path, "HTTP.EXPIRES"), Bytes{});
    EXPECT_FALSE(getFileAttribute(net.dir, path, "missing").has_value());
    EXPECT_FALSE(fileExists(attributeCompanionPath(path)));

    removeFileAttributes(net.dir, path);
    EXPECT_FALSE(getFileAttribute(net.dir, path, "HTTP.LMODIFIED").has_value());
    EXPECT_FALSE(getFileAttribute(net.dir, path, "HTTP.EXPIRES").has_value());
    EXPECT_EQ(getFileAttribute(net.dir, path, "other"), bytes("kept"));
}

TEST(FileAttributes, MissingFileIsAnError) {
    TestJob net;
    const std::string path = net.path("missing");
    EXPECT_EQ(setFileAttribute(net.dir, path, "HTTP.LMODIFIED", bytes("x")), ENOENT);
    EXPECT_FALSE(getFileAttribute(net.dir, path, "HTTP.LMODIFIED").has_value());
    CompanionForced forced;
    EXPECT_EQ(setFileAttribute(net.dir, path, "HTTP.LMODIFIED", bytes("x")), ENOENT);
    EXPECT_FALSE(fileExists(attributeCompanionPath(path)));
}

TEST(FileAttributes, CompanionRecordStandsInForRefusedXattrs) {
    CompanionForced forced;
    TestJob net;
    const std::string path = net.path("page.html");
    writeFile(path, "x");
    const std::string companion = attributeCompanionPath(path);
    // Local path mapping replaces '|' in every stored name, so no item can be called so.
    EXPECT_EQ(companion.rfind(path, 0), 0u);
    EXPECT_NE(companion.find('|', path.size()), std::string::npos);

    EXPECT_EQ(setFileAttribute(net.dir, path, "HTTP.LMODIFIED", bytes("one")), 0);
    Bytes expected = {30, 0, 0, 0, 0, 0, 0, 0, 0, 14, 3, 0};
    for (char c : std::string("HTTP.LMODIFIED")) {
        expected.push_back(static_cast<unsigned char>(c));
    }
    expected.insert(expected.end(), {0, 'o', 'n', 'e'});
    EXPECT_EQ(bytes(readFile(companion)), expected);

    EXPECT_EQ(setFileAttribute(net.dir, path, "HTTP.EXPIRES", bytes("later")), 0);
    EXPECT_EQ(setFileAttribute(net.dir, path, "HTTP.LMODIFIED", bytes("second")), 0);
    EXPECT_EQ(getFileAttribute(net.dir, path, "HTTP.LMODIFIED"), bytes("second"));
    EXPECT_EQ(getFileAttribute(net.dir, path, "HTTP.EXPIRES"), bytes("later"));
    EXPECT_FALSE(getFileAttribute(net.dir, path, "other").has_value());
    // Nothing went to the file system's own attributes.
    forceAttributeCompanion(false);
    EXPECT_FALSE(getFileAttribute(net.dir, path, "HTTP.LMODIFIED").has_value());
    forceAttributeCompanion(true);

    removeFileAttributes(net.dir, path);
    EXPECT_FALSE(fileExists(companion));
    EXPECT_FALSE(getFileAttribute(net.dir, path, "HTTP.LMODIFIED").has_value());
}

// The new record is written under a lock, so that a run that finds it can
// tell a leftover from the file of a writer still at work; a writer that
// finds it held leaves it alone and fails.
TEST(FileAttributes, CompanionRecordIsWrittenUnderALock) {
    CompanionForced forced;
    TestJob net;
    const std::string path = net.path("page.html");
    writeFile(path, "x");
    ASSERT_EQ(setFileAttribute(net.dir, path, "HTTP.LMODIFIED", bytes("one")), 0);
    const std::string temporary = attributeCompanionPath(path) + "new";
    EXPECT_TRUE(isAttributeTemporaryName(temporary.substr(temporary.rfind('/') + 1)));
    EXPECT_FALSE(isAttributeTemporaryName("page.html|ea"));

    writeFile(temporary, "being written");
    const int held = open(temporary.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_NE(setFileAttribute(net.dir, path, "HTTP.LMODIFIED", bytes("two")), 0);
    EXPECT_EQ(readFile(temporary), "being written");
    EXPECT_EQ(getFileAttribute(net.dir, path, "HTTP.LMODIFIED"), bytes("one"));
    close(held);
    EXPECT_EQ(setFileAttribute(net.dir, path, "HTTP.LMODIFIED", bytes("two")), 0);
    EXPECT_EQ(getFileAttribute(net.dir, path, "HTTP.LMODIFIED"), bytes("two"));
    EXPECT_FALSE(fileExists(temporary));
}

TEST(FileAttributes, DamagedCompanionRecordIsReadSafely) {
    CompanionForced forced;
    TestJob net;
    const std::string path = net.path("page.html");
    writeFile(path, "x");
    const std::string name = "HTTP.LMODIFIED";
    auto entry = [&](std::uint32_t next, unsigned nameLength, unsigned valueLength,
                     const std::string& rest) {
        std::string out(4, '\0');
        out[0] = static_cast<char>(next);
        out += '\0';
        out += static_cast<char>(nameLength);
        out += static_cast<char>(valueLength & 0xFF);
        out += static_cast<char>(valueLength >> 8);
        return out + rest;
    };
    auto list = [](std::uint32_t total, const std::string& entries) {
        std::string out(4, '\0');
        out[0] = static_cast<char>(total & 0xFF);
        out[1] = static_cast<char>(total >> 8);
        return out + entries;
    };
    const std::string good = entry(0, 14, 3, name + '\0' + "abc");
    const struct {
        const char* what;
        std::string record;
        std::optional<Bytes> value;
    } cases[] = {
        {"intact", list(4 + good.size(), good), bytes("abc")},
        {"empty file", "", std::nullopt},
        {"total size only", list(4, ""), std::nullopt},
        {"total larger than the file", list(60000, good), bytes("abc")},
        {"value past the end", list(4 + good.size(), entry(0, 14, 900, name + '\0' + "abc")),
         std::nullopt},
        {"name past the end", list(100, entry(0, 200, 0, "HTTP")), std::nullopt},
        {"next offset past the end", list(4 + good.size(), entry(200, 14, 3, name + '\0' + "abc")),
         bytes("abc")},
        {"cut in the middle", list(4 + good.size(), good).substr(0, 15), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(attributeCompanionPath(path), c.record);
        EXPECT_EQ(getFileAttribute(net.dir, path, name), c.value);
    }
}

} // namespace
