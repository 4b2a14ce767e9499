/*
 * Checks what reaches the log file and what reaches the listener when messages pass through a
 * sink. A test opens a sink, writes to it and closes it, then compares the file with the lines
 * that LineRecorder has put into shownLines. The fixture replaces the clock, so the time stamps
 * are known in advance. Lines are held back in blocks, so the file must be read after logClose or
 * logFlushAll. fixedTime and shownLines are shared by the tests and set anew before each one.
 */
#include "engine/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/settings.h"
#include "tests/support/files.h"

namespace {

// Kept outside the fixture because fixedClock takes no arguments. A test can change it between two
// writes to move the time on.
std::tm fixedTime;

std::tm fixedClock() {
    return fixedTime;
}

// std::tm counts years from 1900 and months from 0, so March 1998 is stored as 98 and 2.
std::tm makeTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

std::vector<std::string> shownLines;

// Copies the text, so the recorded lines do not depend on how long the logger keeps its buffer.
struct LineRecorder final : LogListener {
    void logLine(std::uint32_t, const char* line) override { shownLines.emplace_back(line); }
};

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixedTime = makeTime(1998, 3, 5, 14, 7, 9);
        logSetClock(fixedClock);
        shownLines.clear();
        // Each test has a log file named after it. It is removed first because logOpen appends,
        // and lines from an earlier run would break the exact comparisons.
        path = ::testing::TempDir() + "log_test_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        std::remove(path.c_str());
    }
    void TearDown() override {
        // The clock setting outlives the fixture, so it is taken back here.
        logSetClock(nullptr);
        std::remove(path.c_str());
    }
    LineRecorder recorder;
    LogListener* listener = &recorder;
    std::string path;
};

} // namespace

TEST_F(LogTest, WritesBothLineFormatsWithOneClockReading) {
    LogSink* sink = logOpen(path, listener, 0x0F);
    ASSERT_NE(sink, nullptr);
    logWrite(sink, LOG_NORMAL, "Trying '%s'...", "http://h/");
    // Moving the clock between the writes shows that the time is read for each message, not once
    // when the sink is opened.
    fixedTime = makeTime(2001, 1, 1, 0, 0, 0);
    logWrite(sink, LOG_INFO, "%d Bytes received.", 42);
    logClose(sink);
    EXPECT_EQ(readFile(path), "\n"
                              "05.03.98 14:07:09  Trying 'http://h/'...\n"
                              "01.01.01 00:00:00  42 Bytes received.\n");
    EXPECT_EQ(shownLines, (std::vector<std::string>{"14:07:09  Trying 'http://h/'...",
                                                    "00:00:00  42 Bytes received."}));
}

TEST_F(LogTest, LevelMaskFiltersFileAndListener) {
    struct Row {
        std::uint32_t mask;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {0x0F, {"normal", "info", "replies", "debug"}},
        {LOG_NORMAL | LOG_INFO | LOG_REPLIES, {"normal", "info", "replies"}},
        {LOG_NORMAL, {"normal"}},
        {LOG_DEBUG, {"debug"}},
        {0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mask);
        // SetUp runs once for the whole table, so each row has to clear the lines and the file
        // itself.
        shownLines.clear();
        std::remove(path.c_str());
        LogSink* sink = logOpen(path, listener, row.mask);
        logWrite(sink, LOG_NORMAL, "normal");
        logWrite(sink, LOG_INFO, "info");
        logWrite(sink, LOG_REPLIES, "replies");
        logWrite(sink, LOG_DEBUG, "debug");
        logClose(sink);
        // The empty line comes from opening the log, not from a message, so it is there even for
        // mask 0.
        std::string expectedFile = "\n";
        std::vector<std::string> expectedShown;
        for (const std::string& text : row.expected) {
            expectedFile += "05.03.98 14:07:09  " + text + "\n";
            expectedShown.push_back("14:07:09  " + text);
        }
        EXPECT_EQ(readFile(path), expectedFile);
        EXPECT_EQ(shownLines, expectedShown);
    }
}

TEST_F(LogTest, LongMessageIsWholeInFileAndCutForTheListener) {
    std::string message(300, 'x');
    // A different first character shows which end of the message was cut.
    message[0] = 'A';
    LogSink* sink = logOpen(path, listener, LOG_NORMAL);
    logWrite(sink, LOG_NORMAL, "%s", message.c_str());
    logClose(sink);
    EXPECT_EQ(readFile(path), "\n05.03.98 14:07:09  " + message + "\n");
    ASSERT_EQ(shownLines.size(), 1u);
    EXPECT_EQ(shownLines[0].size(), 199u);
    // The time and two blanks take 10 of the 199 characters, which leaves 189 for the message.
    EXPECT_EQ(shownLines[0], "14:07:09  " + message.substr(0, 189));
}

TEST_F(LogTest, JobsAppendEachAfterAnEmptyLine) {
    for (const char* text : {"first", "second"}) {
        LogSink* sink = logOpen(path, nullptr, LOG_NORMAL);
        logWrite(sink, LOG_NORMAL, "%s", text);
        logClose(sink);
    }
    EXPECT_EQ(readFile(path), "\n05.03.98 14:07:09  first\n\n05.03.98 14:07:09  second\n");
    EXPECT_TRUE(shownLines.empty()) << "no listener, no shown lines";
}

TEST_F(LogTest, NoLogFileMeansTheListenerOnly) {
    // No path and an empty path must behave alike: the sink exists but has no file.
    const std::optional<std::string> paths[] = {std::nullopt, std::string()};
    for (const auto& logPath : paths) {
        SCOPED_TRACE(logPath.value_or("(none)"));
        shownLines.clear();
        LogSink* sink = logOpen(logPath, listener, LOG_NORMAL);
        ASSERT_NE(sink, nullptr);
        EXPECT_EQ(sink->file, nullptr);
        logWrite(sink, LOG_NORMAL, "still shown");
        logClose(sink);
        EXPECT_EQ(shownLines, std::vector<std::string>{"14:07:09  still shown"});
    }
    logWrite(nullptr, LOG_NORMAL, "no sink");
    logClose(nullptr);
}

TEST_F(LogTest, AFileThatCannotBeWrittenIsReportedOnceAndTheJobGoesOn) {
    const std::string dir = ::testing::TempDir();
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir + "missing-dir/x.log", "No such file or directory"}, // cannot be opened
        {dir, "Is a directory"},
        {"/dev/full", "No space left on device"}, // opened, but every write fails
    };
    for (const auto& c : cases) {
        const std::string& logPath = c.path;
        SCOPED_TRACE(logPath);
        shownLines.clear();
        LogSink* sink = logOpen(logPath, listener, LOG_NORMAL);
        ASSERT_NE(sink, nullptr);
        // Enough lines for several blocks of the file.
        const std::string text(500, 'm');
        // Writes about three blocks, so the file would fail several times if the logger kept
        // trying after the first error.
        for (std::size_t i = 0; i < 3 * LOG_FILE_BLOCK / text.size(); ++i)
            logWrite(sink, LOG_NORMAL, "%s", text.c_str());
        logClose(sink);
        ASSERT_GT(shownLines.size(), 1u);
        EXPECT_EQ(shownLines[0], "14:07:09  Can't write log file '" + logPath + "'!");
        EXPECT_EQ(shownLines[1], std::string("14:07:09  ") + c.reason) << "the line after says why";
        EXPECT_EQ(std::count(shownLines.begin(), shownLines.end(), shownLines[0]), 1);
        // The 2 stands for the report and its reason, which come before the first message.
        EXPECT_EQ(shownLines.size(), 2 + 3 * LOG_FILE_BLOCK / text.size())
            << "every message still reaches the listener";
    }
}

TEST_F(LogTest, FlushWritesTheLinesSoFarAndEveryLineIsWhole) {
    LogSink* sink = logOpen(path, nullptr, LOG_NORMAL);
    logWrite(sink, LOG_NORMAL, "first");
    EXPECT_EQ(readFile(path), "\n") << "lines are written in blocks";
    logFlushAll();
    EXPECT_EQ(readFile(path), "\n05.03.98 14:07:09  first\n");
    const std::string text(1000, 'w');
    // The lines fill about two blocks, so a block boundary falls among them. A block cut at a
    // fixed size would leave the file ending in 'w'. The file is not empty even before the first
    // block, as the opening line break is already written.
    for (std::size_t i = 0; i < 2 * LOG_FILE_BLOCK / text.size(); ++i) {
        logWrite(sink, LOG_NORMAL, "%s", text.c_str());
        std::string written = readFile(path);
        ASSERT_EQ(written.back(), '\n') << "after " << i << " lines";
    }
    logClose(sink);
}
