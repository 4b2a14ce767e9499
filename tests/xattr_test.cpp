/*
 * Checks that named byte values can be set, read and removed on a file, first as real extended
 * attributes and then with those refused, when only a companion record beside the file can be
 * read. CompanionForced turns the refusal on through a switch outside the test, so it has to be
 * turned off again before a later test uses real attributes. The companion tests build records
 * byte by byte, place them at attributeCompanionPath and read them back through the same calls
 * that serve real attributes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/xattr.h"
#include "tests/support/companion_record.h"
#include "tests/support/files.h"
#include "tests/support/test_job.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Forces the companion record for one test and restores real xattrs after it.
struct CompanionForced {
    // The destructor always sets false instead of the previous state, so of two nested instances
    // the inner one would end the forcing for both.
    CompanionForced() { forceAttributeCompanion(true); }
    ~CompanionForced() { forceAttributeCompanion(false); }
};

TEST(FileAttributes, RealXattrsRoundTripAndOnlyOurOwnAreRemoved) {
    TestJob net;
    const std::string path = net.path("file");
    writeFile(path, "x");
    EXPECT_EQ(setFileAttribute(net.dir, path, "HTTP.LMODIFIED", bytes("one")), 0);
    EXPECT_EQ(setFileAttribute(net.dir, path, "HTTP.LMODIFIED", bytes("two")), 0);
    // An empty value counts as present: reading it back gives an empty Bytes, while a name never
    // set gives no value at all.
    EXPECT_EQ(setFileAttribute(net.dir, path, "HTTP.EXPIRES", Bytes{}), 0);
    EXPECT_EQ(setFileAttribute(net.dir, path, "other", bytes("kept")), 0);
    EXPECT_EQ(getFileAttribute(net.dir, path, "HTTP.LMODIFIED"), bytes("two"));
    EXPECT_EQ(getFileAttribute(net.dir, path, "HTTP.EXPIRES"), Bytes{});
    EXPECT_FALSE(getFileAttribute(net.dir, path, "missing").has_value());
    const char* names[] = {"HTTP.LMODIFIED", "missing", "other"};
    FileAttributes kept;
    ASSERT_EQ(readFileAttributes(net.dir, path, names, kept), 0);
    // Values stand in the order of the names asked for, and a name without an attribute keeps its
    // place as nullopt, here the middle one.
    EXPECT_EQ(kept.values, (std::vector<std::optional<Bytes>>{bytes("two"), {}, bytes("kept")}));
    EXPECT_FALSE(kept.fromCompanion);
    EXPECT_FALSE(fileExists(attributeCompanionPath(path)));

    removeFileAttributes(net.dir, path);
    EXPECT_FALSE(getFileAttribute(net.dir, path, "HTTP.LMODIFIED").has_value());
    EXPECT_FALSE(getFileAttribute(net.dir, path, "HTTP.EXPIRES").has_value());
    EXPECT_EQ(getFileAttribute(net.dir, path, "other"), bytes("kept"));
}

// A missing file gives ENOENT in both modes, and a failed set leaves no companion record behind.
TEST(FileAttributes, MissingFileIsAnError) {
    TestJob net;
    const std::string path = net.path("missing");
    EXPECT_EQ(setFileAttribute(net.dir, path, "HTTP.LMODIFIED", bytes("x")), ENOENT);
    EXPECT_FALSE(getFileAttribute(net.dir, path, "HTTP.LMODIFIED").has_value());
    const char* name = "HTTP.LMODIFIED";
    FileAttributes kept;
    EXPECT_EQ(readFileAttributes(net.dir, path, std::span(&name, 1), kept), ENOENT);
    CompanionForced forced;
    // The missing file is reported ahead of the refusal: an existing file in this mode gives
    // ENOTSUP instead.
    EXPECT_EQ(setFileAttribute(net.dir, path, "HTTP.LMODIFIED", bytes("x")), ENOENT);
    EXPECT_FALSE(fileExists(attributeCompanionPath(path)));
}

// Where xattrs are refused nothing is written beside the file; the record an
// older run wrote there is read, is invisible where xattrs work, and goes
// with the file's attributes.
TEST(FileAttributes, WhereXattrsAreRefusedAnOlderRunsCompanionRecordIsRead) {
    CompanionForced forced;
    TestJob net;
    const std::string path = net.path("page.html");
    writeFile(path, "x");
    const std::string companion = attributeCompanionPath(path);
    // Local path mapping replaces '|' in every stored name, so no item can be called so.
    EXPECT_EQ(companion.rfind(path, 0), 0u);
    EXPECT_NE(companion.find('|', path.size()), std::string::npos);
    EXPECT_EQ(setFileAttribute(net.dir, path, "HTTP.LMODIFIED", bytes("one")), ENOTSUP);
    EXPECT_FALSE(fileExists(companion));

    // Total size 30 in four bytes, low byte first; then the entry: next offset 0 in four bytes, a
    // zero byte, name length 14, value length 3 in two bytes. Name, NUL and value follow: 12 + 14
    // + 1 + 3 = 30.
    Bytes packed = {30, 0, 0, 0, 0, 0, 0, 0, 0, 14, 3, 0};
    for (char c : std::string("HTTP.LMODIFIED"))
        packed.push_back(static_cast<unsigned char>(c));
    packed.insert(packed.end(), {0, 'o', 'n', 'e'});
    ASSERT_EQ(bytes(companionRecord({{"HTTP.LMODIFIED", "one"}})), packed);
    writeCompanionRecord(path, {{"HTTP.LMODIFIED", "one"}, {"HTTP.EXPIRES", "later"}});
    // Asked in another order than the record holds them, with an absent name between, so results
    // copied in record order would fail.
    const char* names[] = {"HTTP.EXPIRES", "other", "HTTP.LMODIFIED"};
    FileAttributes kept;
    ASSERT_EQ(readFileAttributes(net.dir, path, names, kept), 0);
    EXPECT_EQ(kept.values, (std::vector<std::optional<Bytes>>{bytes("later"), {}, bytes("one")}));
    EXPECT_TRUE(kept.fromCompanion);

    // kept is reused on purpose: the second read has to replace the old values and reset
    // fromCompanion.
    forceAttributeCompanion(false);
    ASSERT_EQ(readFileAttributes(net.dir, path, names, kept), 0);
    EXPECT_EQ(kept.values, (std::vector<std::optional<Bytes>>{{}, {}, {}}));
    EXPECT_FALSE(kept.fromCompanion);
    forceAttributeCompanion(true);

    // Forcing is on again here, and removing the attributes has to delete the record itself.
    removeFileAttributes(net.dir, path);
    EXPECT_FALSE(fileExists(companion));
    EXPECT_FALSE(getFileAttribute(net.dir, path, "HTTP.LMODIFIED").has_value());
    writeCompanionRecord(path, {{"HTTP.LMODIFIED", "one"}});
    EXPECT_EQ(removeAttributeCompanion(net.dir, path), 0);
    EXPECT_FALSE(fileExists(companion));
    EXPECT_EQ(removeAttributeCompanion(net.dir, path), 0) << "none is no failure";
}

// Each length or offset in a record may lie; a value is expected only if its whole entry lies
// within the file.
TEST(FileAttributes, DamagedCompanionRecordIsReadSafely) {
    CompanionForced forced;
    TestJob net;
    const std::string path = net.path("page.html");
    writeFile(path, "x");
    const std::string name = "HTTP.LMODIFIED";
    auto entry = [&](std::uint32_t next, unsigned nameLength, unsigned valueLength,
                     const std::string& rest) {
        std::string out(4, '\0');
        // Only the low byte is stored, so next must stay below 256; the largest used here is 200.
        out[0] = static_cast<char>(next);
        out += '\0';
        out += static_cast<char>(nameLength);
        out += static_cast<char>(valueLength & 0xFF);
        out += static_cast<char>(valueLength >> 8);
        return out + rest;
    };
    // Two of the four size bytes are filled, enough for totals up to 65535: 60000 becomes 96, 234,
    // 0, 0.
    auto list = [](std::uint32_t total, const std::string& entries) {
        std::string out(4, '\0');
        out[0] = static_cast<char>(total & 0xFF);
        out[1] = static_cast<char>(total >> 8);
        return out + entries;
    };
    // Adding the NUL as a char keeps it in the string. The entry is 8 + 14 + 1 + 3 = 26 bytes, so
    // the intact total is 30, and a cut at 15 leaves three letters of the name.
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
