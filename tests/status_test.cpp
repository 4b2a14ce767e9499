/*
 * Checks how the counters of a job become text, a progress bar and a console line. Most tests
 * build a JobStatus through statusOf, hand it to a formatter and compare exact text, since widths
 * and separators are part of what is promised. The progress test feeds one tracker a sequence of
 * statuses, so the order of its steps matters. Tests that look at a window install the recording
 * screen before they call showJobStatus, then read back what was shown.
 */
#include "ui/status.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/recording_screen.h"
#include "ui/console/console.h"
#include "ui/dlgids.h"

namespace {

// The parameters follow the order of the printed text, total first, while JobStatus begins with
// the item's size and received bytes; the initializer does the reordering. Swapping two of these
// same-typed numbers would still compile.
JobStatus statusOf(const char* url, std::int64_t total, std::int64_t size, std::int64_t received,
                   std::int64_t pages, std::int64_t tried, std::int64_t pending) {
    return JobStatus{url, size, received, total, pages, tried, pending, 0};
}

TEST(StatusText, CountersStandRightAlignedInTheirWidths) {
    struct Row {
        const char* name;
        JobStatus status;
        std::string expected;
    };
    // Byte counters are padded to six places and item counters to four, so 987 gets three blanks
    // of padding and 2 gets three. A longer number such as 1234567 pushes the rest of the line to
    // the right instead of being cut.
    const Row rows[] = {
        {"within their widths", statusOf("http://h/a.html", 987, 1024, 512, 2, 3, 3),
         "URL: http://h/a.html\rBytes retr.:    987; Bytes this:   1024; Bytes:    512; "
         "Pages retr.:    2; Pages tried:    3; Pending:    3"},
        {"wider numbers are printed whole",
         statusOf("u", 1234567, -5, 2147483647, 12345, 0, -2147483647 - 1),
         "URL: u\rBytes retr.: 1234567; Bytes this:     -5; Bytes: 2147483647; "
         "Pages retr.: 12345; Pages tried:    0; Pending: -2147483648"},
        {"bodies past 4 GiB", statusOf("u", 9000000000, 5000000000, 4294967297, 1, 1, 0),
         "URL: u\rBytes retr.: 9000000000; Bytes this: 5000000000; Bytes: 4294967297; "
         "Pages retr.:    1; Pages tried:    1; Pending:    0"},
        {"last status of a job: empty URL, zero item counts", statusOf("", 4096, 0, 0, 4, 5, 0),
         "URL: \rBytes retr.:   4096; Bytes this:      0; Bytes:      0; "
         "Pages retr.:    4; Pages tried:    5; Pending:    0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(formatJobStatus(row.status), row.expected);
    }
}

TEST(ItemProgress, FollowsEachItemFromItsFirstStatus) {
    struct Step {
        const char* url;
        std::int64_t size;
        std::int64_t received;
        std::int64_t nowMs;
        int permille;
        std::int64_t rate;
    };
    // The rate is all bytes received divided by the time since the item's first status, not since
    // the previous step: 5000 bytes at 2000 ms, begun at 1000 ms, give 5000, where the last step
    // alone would give 8000. A received count that falls, 300 to 10, restarts the clock, so 60
    // bytes 200 ms later give 300. A permille of -1 means no bar, and a rate of -1 marks the job's
    // end.
    const Step steps[] = {
        {"http://h/a", 4000, 0, 1000, 0, 0},          // the item begins
        {"http://h/a", 4000, 1000, 1500, 250, 2000},  // 1000 bytes in half a second
        {"http://h/a", 4000, 5000, 2000, 1000, 5000}, // more than announced: a full bar
        {"http://h/b", 0, 0, 3000, -1, 0},            // no length announced: no bar
        {"http://h/b", 0, 300, 3100, -1, 3000},
        {"http://h/b", 100, 10, 3200, 100, 0}, // the same URL again from the start
        {"http://h/b", 100, 60, 3400, 600, 300},
        {"http://h/c", 6000000000, 0, 4000, 0, 0}, // past 4 GiB
        {"http://h/c", 6000000000, 3000000000, 5000, 500, 3000000000},
        {"", 0, 0, 5500, -1, -1}, // the job's last status
    };
    // One tracker serves all steps, because each expected value depends on the statuses before it.
    ItemTracker tracker;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.nowMs);
        JobStatus status = statusOf(step.url, 0, step.size, step.received, 0, 0, 0);
        ItemProgress progress = trackItem(tracker, status, step.nowMs);
        EXPECT_EQ(progress.permille, step.permille);
        EXPECT_EQ(progress.bytesPerSecond, step.rate);
    }
}

TEST(ItemProgress, RatesReadInTheirUnits) {
    // The unit changes exactly at 1024, and only the larger units carry a decimal: 1536 * 1024
    // bytes are 1.5 MB.
    const std::pair<std::int64_t, const char*> rows[] = {
        {0, "0 B/s"}, {1023, "1023 B/s"}, {1024, "1.0 KB/s"}, {1536 * 1024, "1.5 MB/s"}};
    for (const auto& [rate, text] : rows)
        EXPECT_EQ(formatRate(rate), text);
}

TEST(ItemProgress, ShowsBesideTheStatusTextAndHidesAtTheJobsEnd) {
    RecordingScreen& screen = useRecordingScreen();
    showJobStatus(statusOf("http://h/a", 0, 200, 100, 0, 0, 0));
    EXPECT_EQ(screen.progressPermille, 500);
    EXPECT_FALSE(screen.progressRate.empty());
    // An empty URL marks the job's last status, and an empty rate text is how the recording screen
    // shows that the progress is hidden.
    showJobStatus(statusOf("", 100, 0, 0, 1, 1, 0));
    EXPECT_TRUE(screen.progressRate.empty());
}

TEST(StatusText, NoUrlAtAllShowsAsEmpty) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(formatJobStatus(JobStatus{}).rfind("URL: \rBytes retr.:      0;", 0), 0u);
}

TEST(StatusText, UrlThatFitsIsKeptWholeUpToTheWidth) {
    // 113 characters without the URL: 486 of URL make exactly 599.
    std::string url(486, 'a');
    JobStatus status = statusOf(url.c_str(), 1, 1, 1, 1, 1, 1);
    std::string text = formatJobStatus(status);
    EXPECT_EQ(text.size(), 599u);
    EXPECT_NE(text.find(url), std::string::npos);
}

TEST(StatusText, LongUrlLosesItsMiddleAndTheCountersLineStaysWhole) {
    for (std::size_t length : {487u, 600u, 5000u}) {
        SCOPED_TRACE(length);
        // The fixed start has 21 characters and the fixed end 9, hence the 30 taken off; 487 is
        // the first length that no longer fits beside one-digit counters.
        std::string url = "http://start.example/" + std::string(length - 30, 'm') + "/end.html";
        // INT64_MIN prints as 20 characters, so six such counters leave the URL 396 of the 599
        // characters instead of 486.
        for (std::int64_t wide : {std::int64_t{1}, INT64_MIN}) {
            JobStatus status = statusOf(url.c_str(), wide, wide, wide, wide, wide, wide);
            std::string text = formatJobStatus(status);
            // Formatting with an empty URL and dropping the six characters of "URL: \r" yields the
            // counters alone.
            std::string counters =
                formatJobStatus(statusOf("", wide, wide, wide, wide, wide, wide)).substr(6);
            EXPECT_EQ(text.size(), 599u);
            EXPECT_EQ(text.rfind("URL: http://start.example/", 0), 0u);
            EXPECT_NE(text.find("...m"), std::string::npos);
            // The 10 covers "/end.html" and the carriage return, so the URL's end must survive
            // directly before the untouched counters.
            EXPECT_EQ(text.substr(text.size() - counters.size() - 10), "/end.html\r" + counters);
        }
    }
}

TEST(StatusLine, ShowsTheTextInControl204) {
    useRecordingScreen();
    showJobStatus(statusOf("http://h/", 1, 2, 3, 4, 5, 6));
    EXPECT_EQ(recorded(ID_MAINWND, ID_STATUSLINE).text,
              formatJobStatus(statusOf("http://h/", 1, 2, 3, 4, 5, 6)));
}

TEST(ConsoleStatus, OneTerminalLineWithTheCountersFirst) {
    std::string text = formatJobStatus(statusOf("http://h/a.html", 1, 2, 3, 4, 5, 6));
    std::string line = consoleStatusLine(text, 200);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line.rfind("Bytes retr.:      1;", 0), 0u);
    EXPECT_NE(line.find("Pending:    6  URL: http://h/a.html"), std::string::npos);
    // The expected text is exactly 20 characters long, so a narrow terminal loses the end of the
    // line and keeps the first counter.
    EXPECT_EQ(consoleStatusLine(text, 20), "Bytes retr.:      1;");
}

TEST(ConsoleStatus, ServerBytesCannotReachATerminalAsEscapes) {
    // Each control byte becomes one question mark, while the printable rest of the escape
    // sequence, "[2J", stays as harmless text.
    EXPECT_EQ(terminalSafeText("Redirected to 'http://h/\x1b[2J\x07x\x7f'."),
              "Redirected to 'http://h/?[2J?x?'.");
    EXPECT_EQ(terminalSafeText("plain text, k\xc3\xa4se"), "plain text, k\xc3\xa4se");
}

} // namespace
