/*
 * Drives the profile store through its public functions and checks what lands on disk: the exact
 * text, the key order, the file mode and what survives a close and reopen. Each test works on one
 * path in a fresh temporary directory, which the fixture removes afterwards. Tests of stored
 * results close the profile first and open it again, so that the answers come from the parsed file
 * and not from memory. The others feed in hand-made or random text, or make the save itself fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/profile.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// The file itself is not created here, so a test starts without a profile unless it calls
// writeProfile before profileOpen.
class ProfileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeTempDir("profile");
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // with a path outside its own directory.
        ASSERT_FALSE(dir.empty());
        file = (dir / "QUILL.INI").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string fileText() const { return readFile(file); }
    void writeProfile(const std::string& text) const { writeFile(file, text); }
    // The raw bytes of a key as profileRead answers them; "<absent>" when missing.
    std::string data(Profile* profile, const char* app, const char* key) const {
        // Reading takes two calls: profileSize gives the length to allocate, then profileRead
        // takes that length as the room available and sets it to the bytes copied. Zero bytes
        // inside the value are kept, because the length and not a NUL ends it.
        std::size_t size = 0;
        if (!profileSize(profile, app, key, &size))
            return "<absent>";
        std::string bytes(size, '?');
        EXPECT_TRUE(profileRead(profile, app, key, bytes.data(), &size));
        bytes.resize(size);
        return bytes;
    }
    std::string text(Profile* profile, const char* app, const char* key) const {
        // The count returned includes the closing NUL, so an empty but present value is not taken
        // for a missing one. Values longer than this buffer come back cut.
        char buffer[600];
        std::size_t copied = profileReadString(profile, app, key, nullptr, buffer, sizeof buffer);
        return copied == 0 ? "<absent>" : std::string(buffer);
    }

    fs::path dir;
    std::string file;
};

std::string everyByte(int from) {
    std::string bytes;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop. Starting at 1 gives 255 bytes, starting at 0 gives 256.
    for (int c = from; c < 256; ++c)
        bytes += static_cast<char>(c);
    return bytes;
}

TEST_F(ProfileTest, WritesAReadableFileInTheOrderKeysWereFirstWritten) {
    Profile* profile = profileOpen(file);
    ASSERT_NE(profile, nullptr);
    profileWriteString(profile, "Proxy", "Host", "proxy.example.com");
    profileWriteString(profile, "Proxy", "Port", "8080");
    // Mostly unprintable bytes come out in the hex form below, while the mostly readable server
    // value further down takes the b"text" form.
    const unsigned char flags[] = {0x16, 0, 0, 0};
    profileWrite(profile, "Options", "Flags", flags, sizeof flags);
    // Overwriting Host after Port and Options were written must not move it: the expected text
    // still has Host first. The quotes and the closing backslash also force escapes in the file.
    profileWriteString(profile, "Proxy", "Host", "other \"host\"\\");
    // The literal ends in an explicit zero byte and sizeof counts the implicit NUL as well, hence
    // the two \x00 at the end of the expected line.
    const char server[] = "user\0{sb1}AbC=\0";
    profileWrite(profile, "Servers", "http://example.com/a b/", server, sizeof server);
    ASSERT_TRUE(profileClose(profile));

    EXPECT_EQ(fileText(), "; Quillomat profile. Values: \"text\", raw bytes b\"text\" or x\"hex\"; "
                          "\\xHH stands for any byte.\n"
                          "\n[Proxy]\n"
                          "Host = \"other \\\"host\\\"\\\\\"\n"
                          "Port = \"8080\"\n"
                          "\n[Options]\n"
                          "Flags = x\"16 00 00 00\"\n"
                          "\n[Servers]\n"
                          "\"http://example.com/a b/\" = b\"user\\x00{sb1}AbC=\\x00\\x00\"\n");
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a new profile is private";
}

TEST_F(ProfileTest, EveryByteValueSurvivesARoundTripInNamesStringsAndRawValues) {
    // Names and strings pass as C strings, where a zero byte would end them, so they start at 1.
    // Raw values carry a length and can start at 0.
    const std::string names = everyByte(1);
    const std::string raw = everyByte(0);
    // The length is given because construction from the bare literal would stop after "name": 4 +
    // 1 + 4 + 2 bytes make 11.
    const std::string textish = std::string("name\0pass\0\0", 11);
    Profile* profile = profileOpen(file);
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(profileWriteString(profile, names.c_str(), names.c_str(), names.c_str()));
    ASSERT_TRUE(profileWrite(profile, "Raw", "all", raw.data(), raw.size()));
    ASSERT_TRUE(profileWrite(profile, "Raw", "text", textish.data(), textish.size()));
    // A non-null pointer with length 0 stores an empty value. A null pointer would delete the key
    // instead, as the ordering test below relies on.
    ASSERT_TRUE(profileWrite(profile, "Raw", "empty", "", 0));
    ASSERT_TRUE(profileWriteString(profile, "Raw", "emptytext", ""));
    ASSERT_TRUE(profileClose(profile));

    profile = profileOpen(file);
    ASSERT_NE(profile, nullptr);
    // Strings are stored with their NUL, so the raw view is one byte longer than the text.
    EXPECT_EQ(data(profile, names.c_str(), names.c_str()), names + '\0');
    EXPECT_EQ(data(profile, "Raw", "all"), raw);
    EXPECT_EQ(data(profile, "Raw", "text"), textish);
    EXPECT_EQ(data(profile, "Raw", "empty"), "");
    // A string counts its NUL, so an empty text is told apart from an absent key.
    std::size_t size = 99;
    EXPECT_TRUE(profileSize(profile, "Raw", "emptytext", &size));
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(data(profile, "Raw", "emptytext"), std::string(1, '\0'));
    profileClose(profile);
}

TEST_F(ProfileTest, KeyNamesAreListedInFirstWrittenOrderAndDeletingMovesARewrittenKeyLast) {
    Profile* profile = profileOpen(file);
    ASSERT_NE(profile, nullptr);
    for (const char* key : {"c", "a", "b", "d"})
        profileWriteString(profile, "App", key, "v");
    profileWriteString(profile, "App", "c", "again"); // keeps its place
    profileWriteString(profile, "App", "a", nullptr);
    profileWrite(profile, "App", "a", "x", 1); // a deleted key comes back at the end
    // Null data deletes the key through the raw call, just as a null string does through
    // profileWriteString.
    profileWrite(profile, "App", "d", nullptr, 0);
    ASSERT_TRUE(profileClose(profile));

    profile = profileOpen(file);
    // A null key asks for the list of key names, each ended by a NUL, with one more NUL to close
    // the list: three names of one letter take 3 * 2 + 1 = 7 bytes.
    EXPECT_EQ(data(profile, "App", nullptr), std::string("c\0b\0a\0\0", 7));
    EXPECT_EQ(text(profile, "App", "c"), "again");
    std::size_t size = 0;
    EXPECT_FALSE(profileSize(profile, "App", "d", &size));
    EXPECT_FALSE(profileSize(profile, "Nothing", nullptr, &size));
    profileClose(profile);
}

TEST_F(ProfileTest, DeletingAnApplicationOrItsLastKeyRemovesIt) {
    Profile* profile = profileOpen(file);
    profileWriteString(profile, "Servers", "http://a/", "1");
    profileWriteString(profile, "Servers", "http://b/", "2");
    profileWriteString(profile, "Single", "key", "x");
    profileWriteString(profile, "Keep", "key", "y");
    // A null key with null data removes the whole application, however many keys it holds. Single
    // below goes the other way, by losing its only key.
    EXPECT_TRUE(profileWrite(profile, "Servers", nullptr, nullptr, 0));
    profileWriteString(profile, "Single", "key", nullptr);
    ASSERT_TRUE(profileClose(profile));

    profile = profileOpen(file);
    std::size_t size = 0;
    EXPECT_FALSE(profileSize(profile, "Servers", nullptr, &size));
    EXPECT_FALSE(profileSize(profile, "Single", nullptr, &size));
    EXPECT_EQ(text(profile, "Keep", "key"), "y");
    profileClose(profile);
}

TEST_F(ProfileTest, RefusesEmptyNames) {
    Profile* profile = profileOpen(file);
    // An empty name is an error, unlike a null key, which stands for the whole application. A
    // refused write must not mark the profile as changed either, or the close would create the
    // file.
    EXPECT_FALSE(profileWriteString(profile, "", "key", "x"));
    EXPECT_FALSE(profileWriteString(profile, "App", "", "x"));
    EXPECT_FALSE(profileWrite(profile, "App", "", "x", 1));
    EXPECT_TRUE(profileClose(profile));
    EXPECT_FALSE(fs::exists(file)) << "nothing changed, so nothing is written";
}

TEST_F(ProfileTest, StringQueriesCutToFitAndFallBackToTheDefault) {
    Profile* profile = profileOpen(file);
    profileWriteString(profile, "App", "key", "abcdef");
    // Filled with a non-zero byte so that EXPECT_STREQ only passes if the call writes the
    // terminator itself. Room for 4 leaves three letters and the NUL, and the result 4 counts
    // both.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(profileReadString(profile, "App", "key", nullptr, buffer, sizeof buffer), 4u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(profileReadString(profile, "App", "none", "defaults", buffer, sizeof buffer), 4u);
    EXPECT_STREQ(buffer, "def");
    EXPECT_EQ(profileReadString(profile, "App", "none", nullptr, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(profileReadString(profile, "App", "key", nullptr, buffer, 0), 0u);

    char raw[8] = "1234567";
    // A raw read cuts at the size given and adds no NUL, so only the first three bytes change and
    // "1234567" becomes "abc4567".
    std::size_t size = 3;
    EXPECT_TRUE(profileRead(profile, "App", "key", raw, &size));
    EXPECT_EQ(size, 3u);
    EXPECT_STREQ(raw, "abc4567");
    size = sizeof raw;
    EXPECT_FALSE(profileRead(profile, "App", "none", raw, &size));
    EXPECT_STREQ(raw, "abc4567") << "an absent key leaves the buffer untouched";
    profileClose(profile);
}

TEST_F(ProfileTest, IntegerQueriesReadTheLeadingDigits) {
    const struct {
        const char* stored;
        long expected;
    } cases[] = {
        {"8080", 8080},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {" 42", 42},
        {"-5", -5},
        // 2^128 + 80: far beyond 64 bits, and the low bits stay exact.
        {"340282366920938463463374607431768211536", 80},
    };
    Profile* profile = profileOpen(file);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.stored);
        profileWriteString(profile, "App", "n", row.stored);
        // Only the low 16 bits are compared, so -5 is checked as 65531. The default 7 must not
        // show up for "abc": it stands in for a missing key, not for a value without digits.
        EXPECT_EQ(profileReadInt(profile, "App", "n", 7) & 0xFFFF, row.expected & 0xFFFF);
    }
    EXPECT_EQ(profileReadInt(profile, "App", "absent", 80), 80);
    profileClose(profile);
}

TEST_F(ProfileTest, HandEditedLinesThatCannotBeReadAreSkipped) {
    writeProfile("garbage before any section\n"
                 "early = \"lost\"\n"
                 "[Good]\r\n"
                 "  plain = \"kept\"   \r\n"
                 "; a comment\n"
                 "# another\n"
                 "\n"
                 "bad escape = \"\\q\"\n"
                 "unterminated = \"abc\n"
                 "odd hex = x\"1 2\"\n"
                 "trailing = \"a\" b\n"
                 "noequals \"a\"\n"
                 "= \"no name\"\n"
                 "nul\\x00name = \"x\"\n"
                 "\"quoted key\" = b\"raw\\x01\"\n"
                 "hex = x\"de AD\"\n"
                 "plain = \"later value wins\"\n"
                 "[Bro\"ken]\n"
                 "stray = \"must not land in Good\"\n"
                 "[\"\\x00\"]\n"
                 "stray2 = \"nor here\"\n"
                 "[Good]\n"
                 "last = \"merged\"\n");
    Profile* profile = profileOpen(file);
    ASSERT_NE(profile, nullptr);
    // Bad lines are dropped one by one without ending the section, but a bad section header also
    // drops the entries under it. The second [Good] adds to the first, and plain keeps its first
    // place though its later value wins. The names take 6 + 11 + 4 + 5 bytes, and the closing NUL
    // makes 27.
    EXPECT_EQ(data(profile, "Good", nullptr), std::string("plain\0quoted key\0hex\0last\0\0", 27));
    EXPECT_EQ(text(profile, "Good", "plain"), "later value wins");
    EXPECT_EQ(data(profile, "Good", "quoted key"), "raw\x01");
    EXPECT_EQ(data(profile, "Good", "hex"), "\xde\xad");
    EXPECT_EQ(text(profile, "Good", "last"), "merged");
    profileClose(profile);
}

TEST_F(ProfileTest, RandomFilesNeverCrashTheReader) {
    // The fixed seed makes every run produce the same 300 texts, so a failing round can be
    // repeated.
    std::mt19937 random(12345);
    // Mostly characters that mean something to the parser, so that short random texts reach its
    // section, quote, escape and hex handling far more often than arbitrary bytes would.
    const std::string alphabet = "[]=\"\\x0a1bF ;#\n\r\t\x01\xff";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        int length = static_cast<int>(random() % 200);
        for (int i = 0; i < length; ++i)
            text += alphabet[random() % alphabet.size()];
        writeProfile(text);
        Profile* profile = profileOpen(file);
        ASSERT_NE(profile, nullptr);
        std::size_t size = 0;
        // The answer is not checked, since the random text may or may not define this section; the
        // call only has to return.
        profileSize(profile, "x", nullptr, &size);
        profileClose(profile);
    }
}

TEST_F(ProfileTest, AFileThatCannotBeReadDoesNotOpenButAMissingOneOpensEmpty) {
    Profile* missing = profileOpen(file);
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(profileClose(missing));
    EXPECT_FALSE(fs::exists(file)) << "opening and closing alone creates no file";

    // A directory in the file's place exists but cannot be read as a profile, which must not be
    // mistaken for a missing file.
    fs::create_directory(file);
    EXPECT_EQ(profileOpen(file), nullptr);
}

TEST_F(ProfileTest, AFailedSaveKeepsTheOldFileWholeAndLeavesNoTemporaryFile) {
    Profile* profile = profileOpen(file);
    profileWriteString(profile, "App", "key", "old value");
    ASSERT_TRUE(profileClose(profile));
    const std::string before = fileText();

    profile = profileOpen(file);
    profileWriteString(profile, "App", "key", std::string(10000, 'n').c_str());
    bool saved_ok = false;
    {
        // The new value alone is 10000 bytes, so the save at close runs into the limit partway.
        // The limit is confined to this block, around the save only.
        FileSizeLimit limit(1000);
        saved_ok = profileClose(profile);
    }

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(fileText(), before);
    // The one entry allowed is the profile itself; a leftover temporary file would make it two.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(ProfileTest, SavingKeepsTheModeTheUserGaveTheFile) {
    writeProfile("[App]\nkey = \"v\"\n");
    // Set explicitly so that the umask of the test run does not matter, and different from the
    // 0600 a new profile gets, so a save that recreates the file with the default mode is noticed.
    chmod(file.c_str(), 0644);
    Profile* profile = profileOpen(file);
    profileWriteString(profile, "App", "key", "w");
    ASSERT_TRUE(profileClose(profile));
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

} // namespace
