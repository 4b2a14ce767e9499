#include "engine/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/settings.h"
#include "crawl/job.h"
#include "tests/support/files.h"

namespace {

std::tm fixedTime;

std::tm fixedClock() {
    return fixedTime;
}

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

std::vector<std::string> windowLines;

MRESULT lineProc(HWND, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    if (msg != UM_LOGLINE)
        return 0;
    EXPECT_EQ(mp2, 0u);
    windowLines.emplace_back(reinterpret_cast<const char*>(mp1));
    return 0;
}

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixedTime = makeTime(1998, 3, 5, 14, 7, 9);
        logSetClock(fixedClock);
        windowLines.clear();
        window = WinCreateWindow(lineProc, nullptr);
        path = ::testing::TempDir() + "log_test_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        std::remove(path.c_str());
    }
    void TearDown() override {
        WinDestroyWindow(window);
        logSetClock(nullptr);
        std::remove(path.c_str());
    }
    HWND window = 0;
    std::string path;
};

} // namespace

TEST_F(LogTest, WritesBothLineFormatsWithOneClockReading) {
    LogSink* sink = logOpen(path, window, 0x0F);
    ASSERT_NE(sink, nullptr);
    logWrite(sink, LOG_NORMAL, "Trying '%s'...", "http://h/");
    fixedTime = makeTime(2001, 1, 1, 0, 0, 0);
    logWrite(sink, LOG_INFO, "%d Bytes received.", 42);
    logClose(sink);
    EXPECT_EQ(readFile(path), "\n"
                              "05.03.98 14:07:09  Trying 'http://h/'...\n"
                              "01.01.01 00:00:00  42 Bytes received.\n");
    EXPECT_EQ(windowLines, (std::vector<std::string>{"14:07:09  Trying 'http://h/'...",
                                                     "00:00:00  42 Bytes received."}));
}

TEST_F(LogTest, LevelMaskFiltersFileAndWindow) {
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
        windowLines.clear();
        std::remove(path.c_str());
        LogSink* sink = logOpen(path, window, row.mask);
        logWrite(sink, LOG_NORMAL, "normal");
        logWrite(sink, LOG_INFO, "info");
        logWrite(sink, LOG_REPLIES, "replies");
        logWrite(sink, LOG_DEBUG, "debug");
        logClose(sink);
        std::string expectedFile = "\n";
        std::vector<std::string> expectedWindow;
        for (const std::string& text : row.expected) {
            expectedFile += "05.03.98 14:07:09  " + text + "\n";
            expectedWindow.push_back("14:07:09  " + text);
        }
        EXPECT_EQ(readFile(path), expectedFile);
        EXPECT_EQ(windowLines, expectedWindow);
    }
}

TEST_F(LogTest, LongMessageIsWholeInFileAndCutForWindow) {
    std::string message(300, 'x');
    message[0] = 'A';
    LogSink* sink = logOpen(path, window, LOG_NORMAL);
    logWrite(sink, LOG_NORMAL, "%s", message.c_str());
    logClose(sink);
    EXPECT_EQ(readFile(path), "\n05.03.98 14:07:09  " + message + "\n");
    ASSERT_EQ(windowLines.size(), 1u);
    EXPECT_EQ(windowLines[0].size(), 199u);
    EXPECT_EQ(windowLines[0], "14:07:09  " + message.substr(0, 189));
}

TEST_F(LogTest, JobsAppendEachAfterAnEmptyLine) {
    for (const char* text : {"first", "second"}) {
        LogSink* sink = logOpen(path, 0, LOG_NORMAL);
        logWrite(sink, LOG_NORMAL, "%s", text);
        logClose(sink);
    }
    EXPECT_EQ(readFile(path), "\n05.03.98 14:07:09  first\n\n05.03.98 14:07:09  second\n");
    EXPECT_TRUE(windowLines.empty()) << "window 0 means no window output";
}

TEST_F(LogTest, NoLogFileMeansWindowOnly) {
    const std::optional<std::string> paths[] = {std::nullopt, std::string()};
    for (const auto& logPath : paths) {
        SCOPED_TRACE(logPath.value_or("(none)"));
        windowLines.clear();
        LogSink* sink = logOpen(logPath, window, LOG_NORMAL);
        ASSERT_NE(sink, nullptr);
        EXPECT_EQ(sink->file, nullptr);
        logWrite(sink, LOG_NORMAL, "still shown");
        logClose(sink);
        EXPECT_EQ(windowLines, std::vector<std::string>{"14:07:09  still shown"});
    }
    logWrite(nullptr, LOG_NORMAL, "no sink");
    logClose(nullptr);
}

TEST_F(LogTest, AFileThatCannotBeWrittenIsReportedOnceAndTheJobGoesOn) {
    const std::string dir = ::testing::TempDir();
    const std::string paths[] = {
        dir + "missing-dir/x.log", // cannot be opened
        dir,                       // a directory
        "/dev/full",               // opened, but every write fails: a full disk
    };
    for (const std::string& logPath : paths) {
        SCOPED_TRACE(logPath);
        windowLines.clear();
        LogSink* sink = logOpen(logPath, window, LOG_NORMAL);
        ASSERT_NE(sink, nullptr);
        // Enough lines for several blocks of the file.
        const std::string text(500, 'm');
        for (std::size_t i = 0; i < 3 * LOG_FILE_BLOCK / text.size(); ++i)
            logWrite(sink, LOG_NORMAL, "%s", text.c_str());
        logClose(sink);
        ASSERT_GT(windowLines.size(), 1u);
        EXPECT_EQ(windowLines[0], "14:07:09  Can't write log file '" + logPath + "'!");
        EXPECT_EQ(std::count(windowLines.begin(), windowLines.end(), windowLines[0]), 1);
        EXPECT_EQ(windowLines.size(), 1 + 3 * LOG_FILE_BLOCK / text.size())
            << "every message still reaches the window";
    }
}

TEST_F(LogTest, FlushWritesTheLinesSoFarAndEveryLineIsWhole) {
    LogSink* sink = logOpen(path, 0, LOG_NORMAL);
    logWrite(sink, LOG_NORMAL, "first");
    EXPECT_EQ(readFile(path), "\n") << "lines are written in blocks";
    logFlushAll();
    EXPECT_EQ(readFile(path), "\n05.03.98 14:07:09  first\n");
    const std::string text(1000, 'w');
    for (std::size_t i = 0; i < 2 * LOG_FILE_BLOCK / text.size(); ++i) {
        logWrite(sink, LOG_NORMAL, "%s", text.c_str());
        std::string written = readFile(path);
        ASSERT_EQ(written.back(), '\n') << "after " << i << " lines";
    }
    logClose(sink);
}
