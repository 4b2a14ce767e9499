// Another attempt for an item whose connection broke or whose server said it
// was busy, the wait before it, a server that let a connect run out of time
// tried no more in the job, and what all that means for the exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "crawl/retry.h"
#include "engine/replyheader.h"
#include "support/crawl_run.h"
#include "support/files.h"
#include "support/net_peers.h"
#include "support/program_run.h"
#include "support/scripted_server.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// 1994-11-06 08:49:37 UTC
constexpr std::time_t NOV_6_1994 = 784111777;

// The rows fix three outcomes. A readable value gives its seconds, capped at 120, so "121" and the
// 23-digit number both give 120 and the latter must not overflow on the way. A date gives its
// distance from `now`: 5 seconds ahead gives 5, an hour ahead gives 120, a minute ago gives 0.
// Anything malformed gives no value, which differs from "0", a wait of nothing.
TEST(RetryAfter, DelaySecondsAndTheThreeDateFormsAreReadAndCapped) {
    const struct {
        const char* value;
        // Passed in rather than read from the clock, so date rows give the same result on any day.
        // The malformed dates use 0: were one of them accepted, it would lie decades ahead and
        // show up as 120 seconds instead of no value.
        std::time_t now;
        std::optional<seconds> delay;
    } cases[] = {
        {"1", 0, seconds(1)},
        {" 30 ", 0, seconds(30)},
        {"0", 0, seconds(0)},
        {"121", 0, seconds(120)},
        {"99999999999999999999999", 0, seconds(120)},
        {"Sun, 06 Nov 1994 08:49:37 GMT", NOV_6_1994 - 5, seconds(5)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", NOV_6_1994 - 5, seconds(5)},
        {"Sun Nov  6 08:49:37 1994", NOV_6_1994 - 5, seconds(5)},
        {"sun, 06 nov 1994 08:49:37 GMT", NOV_6_1994 - 5, seconds(5)},
        {"Sun, 06 Nov 1994 08:49:37 GMT", NOV_6_1994 + 60, seconds(0)},
        {"Sun, 06 Nov 1994 08:49:37 GMT", NOV_6_1994 - 3600, seconds(120)},
        {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800 - 7, seconds(7)},
        {"", 0, std::nullopt},
        {"-1", 0, std::nullopt},
        {"1.5", 0, std::nullopt},
        {"soon", 0, std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37", 0, std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", 0, std::nullopt},
        {"Sun, 31 Nov 1994 08:49:37 GMT", 0, std::nullopt},
        {"Wed, 29 Feb 1995 08:49:37 GMT", 0, std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", 0, std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", 0, std::nullopt},
        {"Sun, 06 Now 1994 08:49:37 GMT", 0, std::nullopt},
        {"Sun,", 0, std::nullopt},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every bad row; the trace
    // names its header value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(retryAfterDelay(c.value, c.now), c.delay);
    }
}

// Without a Retry-After the wait doubles from one second and stays at four: retries 1, 2, 3 and 10
// wait 1, 2, 4 and 4 seconds. A Retry-After replaces that step, so the third retry after the 429
// waits 7 seconds, not 4. A reset is retried with no wait, even when the reply's status was 200,
// so the failure counts before the status does.
TEST(RetryAfter, OnlyABrokenConnectionAnd429Or503AreRetried) {
    // No Retry-After is set here, so the waits of the "busy" rows come from the retry number
    // alone.
    ReplyHeader busy{};
    busy.status = 503;
    ReplyHeader tooMany{};
    tooMany.status = 429;
    tooMany.retryAfter = "7";
    ReplyHeader missing{};
    missing.status = 404;
    ReplyHeader ok{};
    ok.status = 200;
    const struct {
        const char* name;
        FetchFailure failure;
        // Null where no reply header is at hand. "refused" has neither a failure kind nor a reply,
        // and must still come out as final.
        const ReplyHeader* reply;
        std::uint32_t retry;
        // No value means the item is not tried again; zero means it is tried again at once. Mixing
        // up the two would turn a reset into a final failure.
        std::optional<milliseconds> wait;
    } cases[] = {
        {"reset", FETCH_RESET, nullptr, 1, milliseconds(0)},
        {"reset of a stored reply", FETCH_RESET, &ok, 3, milliseconds(0)},
        {"busy, first", FETCH_NO_FAILURE, &busy, 1, seconds(1)},
        {"busy, second", FETCH_NO_FAILURE, &busy, 2, seconds(2)},
        {"busy, third", FETCH_NO_FAILURE, &busy, 3, seconds(4)},
        {"busy, tenth", FETCH_NO_FAILURE, &busy, 10, seconds(4)},
        {"too many, as asked", FETCH_NO_FAILURE, &tooMany, 3, seconds(7)},
        {"not found", FETCH_NO_FAILURE, &missing, 1, std::nullopt},
        {"stored", FETCH_NO_FAILURE, &ok, 1, std::nullopt},
        {"refused", FETCH_NO_FAILURE, nullptr, 1, std::nullopt},
        {"connect time-out", FETCH_CONNECT_TIMEOUT, nullptr, 1, std::nullopt},
        {"network", FETCH_NETWORK, nullptr, 1, std::nullopt},
        {"tls", FETCH_TLS, nullptr, 1, std::nullopt},
        {"write", FETCH_WRITE, &ok, 1, std::nullopt},
        {"decoding", FETCH_DECODING, &ok, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(retryWait(c.failure, c.reply, c.retry, 0), c.wait);
    }
}

// The Content-Length is taken from the body, so a client can tell a reply that was cut short from
// a complete one. resetMidBody relies on that.
std::string okReply(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// There is no Content-Length, so the page ends when the connection closes. The links keep the
// order of `refs`, which the classic-mode tests count on. A ref is put between the quotes as it is
// and must not contain a double quote.
std::string pageLinking(const std::vector<std::string>& refs) {
    std::string html;
    for (const std::string& ref : refs)
        html += "<a href=\"" + ref + "\">x</a>\n";
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + html;
}

// Must match the program's log line character for character. `retry` counts from 1 and leaves out
// the first attempt, and `of` is the retry limit: 1 and 2 give "(1 of 2)...", printed before the
// second attempt.
std::string retryLine(const std::string& url, int retry, int of) {
    return "Retrying '" + url + "' (" + std::to_string(retry) + " of " + std::to_string(of) +
           ")...";
}

// A reply that breaks off with a reset after half its body.
ScriptedConnection resetMidBody() {
    // The last 11 bytes of the reply are "second half". Cutting them off leaves the whole header
    // and 12 of the 23 body bytes it promises. A change to the body text needs a new cut length.
    ScriptedConnection reset;
    reset.reply = okReply("first half, second half");
    reset.cutAfter = reset.reply.size() - 11;
    reset.end = ScriptEnd::Reset;
    return reset;
}

// Writes the time in UTC, as the literal GMT at the end demands. 784111777 becomes "Sun, 06 Nov
// 1994 08:49:37 GMT", 29 characters, so 64 bytes leave ample room. The day and month names come
// from the current locale and are English in the default "C" locale.
std::string httpDate(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// Gives each test its own directory, settings and running server. Tests that loop over modes or
// cases start a local server in each pass instead, so that replies left in a script and counted
// requests do not carry over to the next pass.
class Retries : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir("retries");
        // With an empty root the data path would become "/data", outside the temporary directory.
        // A fatal failure here keeps the test body from running.
        ASSERT_FALSE(root.empty());
        data = root + "/data";
        settings.dataPath = data;
        settings.flags = OPT_FOLLOW_LINKS;
        // The tests judge a run largely by its log lines, so the kinds of line they look for have
        // to be switched on.
        settings.logMask = LOG_NORMAL | LOG_INFO;
        ASSERT_EQ(server.start(), 0);
    }
    void TearDown() override {
        server.stop();
        removeTree(root);
    }
    std::string root;
    std::string data;
    Settings settings{};
    ScriptedServer server;
    JobRunner runner;
};

// The page, two attempts at a.txt and one at b.txt make four requests but three retrieved pages,
// and the item that succeeded on its second attempt does not count as failed. No retry limit is
// set here, so the "1 of 2" line also pins the default of two.
TEST_F(Retries, AResetItemIsFetchedAgainAndStored) {
    for (std::uint32_t connections : {0u, 4u}) {
        SCOPED_TRACE(connections);
        settings.web.connections = connections;
        // Clears what the pass before stored; otherwise its files could satisfy the content checks
        // below.
        removeTree(data);
        ScriptedServer local;
        ASSERT_EQ(local.start(), 0);
        local.addReply(pageLinking({"a.txt", "b.txt"}));
        // Replies are tied to paths because with four connections the order in which a.txt and
        // b.txt are asked for is not fixed. The two scripts for a.txt are played in turn: first
        // the broken one, then the whole one.
        local.addFor("/a.txt", resetMidBody());
        local.addFor("/a.txt", {okReply("first half, second half")});
        local.addFor("/b.txt", {okReply("b")});
        const JobRecord record = runner.run(settings, local.url("/index.html"));
        EXPECT_EQ(countLines(record, retryLine(local.url("/a.txt"), 1, 2)), 1)
            << joinLines(record.lines);
        EXPECT_TRUE(hasLine(record, "Error receiving data: Connection reset by peer!"));
        EXPECT_FALSE(hasText(record, "(2 of 2)"));
        // The whole body, once: the 12 bytes of the broken attempt must neither remain alone nor
        // stand in front of the second attempt's bytes.
        EXPECT_EQ(readFile(data + "/127.0.0.1/a.txt"), "first half, second half");
        EXPECT_EQ(readFile(data + "/127.0.0.1/b.txt"), "b");
        EXPECT_EQ(record.last.pagesRetrieved, 3);
        EXPECT_EQ(record.last.itemsFailed, 0);
        EXPECT_EQ(local.requests().size(), 4u);
    }
}

// Each case: the replies of the item's attempts, the retry lines between
// them, and the least time the server sees between two attempts.
TEST_F(Retries, BusyRepliesAreAskedAgainAfterTheWaitAndOthersAreFinal) {
    settings.web.connections = 0;
    // The header is left open on purpose. Each case adds its own Retry-After, or none, and the
    // blank line that ends it.
    const std::string busy = "HTTP/1.0 503 Service Unavailable\r\n";
    const struct {
        const char* name;
        std::uint32_t retries;
        // One reply per expected attempt, so the length of the list is also the number of requests
        // the server must see.
        std::vector<std::string> replies;
        // Kept below the nominal second to leave room for timing. The date row asks for two
        // seconds, but HTTP dates have whole seconds: if the clock ticks over before the reply is
        // read, one second is left.
        milliseconds leastGap;
        std::string stored; // "(none)": nothing stored
    } cases[] = {
        {"429 with Retry-After: 1",
         2,
         {"HTTP/1.0 429 Too Many Requests\r\nRetry-After: 1\r\n\r\n", okReply("served")},
         milliseconds(900),
         "served"},
        {"503 with an HTTP-date",
         2,
         {busy + "Retry-After: DATE\r\n\r\n", okReply("served")},
         milliseconds(900),
         "served"},
        {"503 without Retry-After: a second",
         2,
         {busy + "\r\n", okReply("served")},
         milliseconds(900),
         "served"},
        {"503 until the retries are used up",
         1,
         {busy + "Retry-After: 0\r\n\r\n", busy + "Retry-After: 0\r\n\r\n"},
         milliseconds(0),
         "(none)"},
        {"404 is final", 2, {"HTTP/1.0 404 Not Found\r\n\r\n"}, milliseconds(0), "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.web.retries = c.retries;
        removeTree(data);
        ScriptedServer local;
        ASSERT_EQ(local.start(), 0);
        // Two seconds from now, when the case starts.
        for (std::string reply : c.replies) {
            // DATE can't be filled in when the table is built, because earlier cases take seconds
            // to run and the date would have passed. The loop works on a copy of the reply, so the
            // table keeps its placeholder.
            if (const std::size_t date = reply.find("DATE"); date != std::string::npos)
                reply.replace(date, 4, httpDate(std::time(nullptr) + 2));
            local.addReply(reply);
        }
        const std::string url = local.url("/item.txt");
        const JobRecord record = runner.run(settings, url);
        const std::size_t attempts = c.replies.size();
        EXPECT_EQ(local.requests().size(), attempts) << joinLines(record.lines);
        // There is one retry line fewer than attempts. With two attempts and a limit of 1, "(1 of
        // 1)" must appear and, by the check after the loop, "(2 of 1)" must not. For the 404 this
        // loop is empty and the later check rules out "(1 of 2)".
        for (std::size_t retry = 1; retry < attempts; ++retry)
            EXPECT_TRUE(hasLine(record, retryLine(url, retry, c.retries)))
                << joinLines(record.lines);
        EXPECT_FALSE(hasText(record, retryLine(url, attempts, c.retries)));
        const auto times = local.acceptTimes();
        // Each attempt opens its own connection, so accept times stand for attempts. The check is
        // fatal because with too few times the gap loop would compare nothing and pass.
        ASSERT_EQ(times.size(), attempts);
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], c.leastGap);
        const std::string file = data + "/127.0.0.1/item.txt";
        // A missing file is turned into "(none)", which keeps it apart from a file that exists but
        // is empty.
        EXPECT_EQ(std::filesystem::exists(file) ? readFile(file) : "(none)", c.stored);
    }
}

// A connect that gets no answer: the black hole's other items fail at once
// with a line each, and the other server's items go on.
TEST_F(Retries, AServerThatLetsAConnectTimeOutIsNotTriedAgain) {
    SilentListener blackHole("127.0.0.1", true);
    ASSERT_TRUE(blackHole.ok());
    const std::string hole = "http://127.0.0.1:" + std::to_string(blackHole.port());
    // The links on the page lead to another server than the page's own, so the scope has to be
    // wide enough to follow them.
    settings.flags = OPT_FOLLOW_LINKS | SCOPE_ALL;
    settings.web.timeout = 1;
    // The line names the host without the port, so a.txt and b.txt produce the same text. That is
    // why it is counted below and not merely looked for.
    const std::string timedOut = "Connection to '127.0.0.1' failed: Connection timed out!";
    for (std::uint32_t connections : {0u, 4u}) {
        SCOPED_TRACE(connections);
        settings.web.connections = connections;
        removeTree(data);
        ScriptedServer local;
        ASSERT_EQ(local.start(), 0);
        // The order matters in the classic mode: a.txt uses up the time-out, b.txt is then turned
        // down without a connect, and c.txt, which is relative and so belongs to the local server,
        // shows that the job goes on.
        local.addReply(pageLinking({hole + "/a.txt", hole + "/b.txt", "c.txt"}));
        local.addReply(okReply("c"));
        const JobRecord record = runner.run(settings, local.url("/index.html"));
        const std::string notTrying =
            "Not trying '" + hole + "/b.txt': its server did not answer within 1 s!";
        if (connections == 0) {
            EXPECT_EQ(countLines(record, timedOut), 1) << joinLines(record.lines);
            EXPECT_EQ(countLines(record, notTrying), 1) << joinLines(record.lines);
        } else {
            // Fetched side by side, both may have been dialled before either
            // timed out; neither is dialled again.
            EXPECT_EQ(countLines(record, timedOut) + countLines(record, notTrying), 2)
                << joinLines(record.lines);
        }
        // A connect that timed out is final for the item, although the default retry limit would
        // leave room for another attempt.
        EXPECT_FALSE(hasText(record, "Retrying")) << joinLines(record.lines);
        EXPECT_EQ(readFile(data + "/127.0.0.1/c.txt"), "c");
        // Both items of the silent server count as failed, including one that was given up without
        // being dialled.
        EXPECT_EQ(record.last.itemsFailed, 2);
    }
}

// A server that takes the connection and never replies: each item stalls on
// its own and is retried as a reset is; the server's next item is tried all
// the same.
TEST_F(Retries, AReplyThatStallsFailsItsItemAloneAfterItsRetry) {
    // With false as the second argument the connect succeeds and the time-out strikes while
    // waiting for the header; the tests around this one pass true to make the connect itself time
    // out.
    SilentListener silent("127.0.0.1", false);
    ASSERT_TRUE(silent.ok());
    const std::string mute = "http://127.0.0.1:" + std::to_string(silent.port());
    settings.flags = OPT_FOLLOW_LINKS | SCOPE_ALL;
    settings.web.timeout = 1;
    settings.web.retries = 1;
    settings.web.connections = 0;
    server.addReply(pageLinking({mute + "/a.txt", mute + "/b.txt"}));
    const JobRecord record = runner.run(settings, server.url("/index.html"));
    // Two items with a first attempt and one retry each make four stalls of one second. They add
    // up to two failed items, since attempts are not counted as failures.
    EXPECT_EQ(countLines(record, "Header from '127.0.0.1' did not come within 1 s, skipping"), 4)
        << joinLines(record.lines);
    for (const char* item : {"/a.txt", "/b.txt"})
        EXPECT_TRUE(hasLine(record, retryLine(mute + item, 1, 1))) << joinLines(record.lines);
    // A missing header does not write off the server as a connect time-out does; b.txt gets both
    // its attempts after a.txt has used up its own.
    EXPECT_FALSE(hasText(record, "Not trying")) << joinLines(record.lines);
    EXPECT_EQ(record.last.itemsFailed, 2);
}

// robots.txt is the first thing asked of a server: when its connect times
// out, the item it was read for is not tried.
TEST_F(Retries, ARobotsTxtWhoseConnectTimesOutLeavesItsServerUntried) {
    SilentListener blackHole("127.0.0.1", true);
    ASSERT_TRUE(blackHole.ok());
    const std::string url = "http://127.0.0.1:" + std::to_string(blackHole.port()) + "/";
    settings.web.timeout = 1;
    // Has robots.txt read before the start URL, so the first connect of the job is not the item's
    // own.
    settings.web.robots = 1;
    settings.web.connections = 0;
    const JobRecord record = runner.run(settings, url);
    // Exactly one time-out: the connect for robots.txt. A second would mean that the start URL had
    // been dialled after all. It still counts as a failed item below.
    EXPECT_EQ(countLines(record, "Connection to '127.0.0.1' failed: Connection timed out!"), 1)
        << joinLines(record.lines);
    EXPECT_TRUE(hasLine(record, "Not trying '" + url + "': its server did not answer within 1 s!"))
        << joinLines(record.lines);
    EXPECT_EQ(record.last.itemsFailed, 1);
}

// Stop during a wait of two minutes ends the job at once; the item was not
// yet failed, and neither is the run.
TEST_F(Retries, StopEndsTheWaitBeforeARetryAtOnce) {
    for (std::uint32_t connections : {0u, 4u}) {
        SCOPED_TRACE(connections);
        ScriptedServer local;
        ASSERT_EQ(local.start(), 0);
        // The only scripted reply. It asks for 120 seconds, the longest wait that is honoured, so
        // a wait that ran its course could not be mistaken for a quick stop.
        local.addReply("HTTP/1.0 503 Service Unavailable\r\nRetry-After: 120\r\n\r\n");
        const std::string url = local.url("/busy.txt");
        ProgramRun run;
        run.workDir = root;
        run.args = {"-N" + std::to_string(connections), "-T" + root + "/data", url};
        // Fetching ahead holds the item's lines until it ends: the request
        // having come, the wait starts at once.
        if (connections == 0)
            run.interruptWhenOutputHas = retryLine(url, 1, 2);
        else
            run.interruptWhen = [&] { return local.requests().size() == 1; };
        const ProgramResult result = runProgram(run);
        EXPECT_EQ(result.exitCode, 0) << result.out;
        // Shows that the wait was cut short: had it run out, the retry would have made a second
        // connection.
        EXPECT_EQ(local.connectionsAccepted(), 1u);
        EXPECT_NE(result.out.find("Done."), std::string::npos) << result.out;
    }
}

// The exit code of a batch: 3 for a failed start URL and for an item that
// failed for a reason of the network (its retries used up); a followed link's
// 404, a refusal and Ctrl+C fail nothing.
TEST_F(Retries, TheExitCodeSaysWhetherAStartUrlOrAnItemFailed) {
    // Sends nothing and holds the connection open, so the interrupt comes while the item is still
    // being fetched and its outcome is undecided.
    const ScriptedConnection stall{"", std::string::npos, ScriptEnd::Stall, true};
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::vector<ScriptedConnection> script; // by connection
        std::vector<std::string> urls;          // start URLs
        int exitCode;
        std::size_t requestsBeforeCtrlC; // 0: no Ctrl+C
    } cases[] = {
        {"all stored", {}, {{pageLinking({"a.txt"})}, {okReply("a")}}, {"/index.html"}, 0, 0},
        {"start URL 404", {}, {{"HTTP/1.0 404 Not Found\r\n\r\n"}}, {"/index.html"}, 3, 0},
        {"start URL 404 in a batch of two",
         {},
         {{"HTTP/1.0 404 Not Found\r\n\r\n"}, {okReply("b")}},
         {"/a.txt", "/b.txt"},
         3,
         0},
        {"a followed link 404",
         {},
         {{pageLinking({"a.txt"})}, {"HTTP/1.0 404 Not Found\r\n\r\n"}},
         {"/index.html"},
         0,
         0},
        {"a followed link reset beyond its retries",
         {"-Y1"},
         {{pageLinking({"a.txt"})}, resetMidBody(), resetMidBody()},
         {"/index.html"},
         3,
         0},
        {"start URL reset without retries", {"-Y0"}, {resetMidBody()}, {"/index.html"}, 3, 0},
        {"start URL too large",
         {"-S5"},
         {{okReply("larger than five bytes")}},
         {"/index.html"},
         0,
         0},
        {"Ctrl+C", {}, {stall}, {"/a.txt", "/b.txt"}, 0, 1},
        {"Ctrl+C after a failure",
         {},
         {{"HTTP/1.0 404 Not Found\r\n\r\n"}, stall},
         {"/a.txt", "/b.txt"},
         3,
         2},
    };
    // Each case runs in both modes, since the exit code must not depend on how the items are
    // fetched.
    for (const char* mode : {"-N0", "-N4"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + mode);
            removeTree(root + "/data");
            ScriptedServer local;
            ASSERT_EQ(local.start(), 0);
            for (const ScriptedConnection& connection : c.script)
                local.add(connection);
            ProgramRun run;
            run.workDir = root;
            // The mode and data directory come first, then the options of the case, then the start
            // URLs. The URLs are built here because the port is known only once the server runs.
            run.args = {mode, "-T" + root + "/data"};
            run.args.insert(run.args.end(), c.options.begin(), c.options.end());
            for (const std::string& path : c.urls)
                run.args.push_back(local.url(path));
            // The interrupt waits for the number of requests the case names. In "Ctrl+C after a
            // failure" that is 2: the 404 has been answered and the second URL is stalling, so the
            // exit code must keep the 3 of the first. In "Ctrl+C" it is 1, and /b.txt is not asked
            // for.
            if (c.requestsBeforeCtrlC > 0)
                run.interruptWhen = [&] {
                    return local.requests().size() == c.requestsBeforeCtrlC;
                };
            const ProgramResult result = runProgram(run);
            EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
            // One connection for each scripted entry, no more. With -Y1 the reset link takes
            // three: the page, the first attempt and its single retry. A surplus attempt would
            // show here even if the exit code were right.
            EXPECT_EQ(local.connectionsAccepted(), c.script.size());
        }
}

} // namespace
