// Jobs over persistent connections against the scripted server: which
// connection carries which request, byte for byte, and what each reply
// leaves for the next one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "crawl/job.h"
#include "engine/log.h"
#include "tests/support/crawl_run.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_job.h"

namespace {

// 43 bytes, the newline included: 21 for each link and 1 for the line end. Change the text and the
// Content-Length in PAGE must change with it, as must the total in the first test.
const std::string PAGE_BODY = "<a href=\"a.txt\">a</a><a href=\"b.txt\">b</a>\n";
// Two rows of RepliesThatEndTheirConnection cut this string by position: "HTTP/1.1" takes 8
// characters and the whole status line with its CRLF takes 17.
const std::string PAGE =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 43\r\n\r\n" + PAGE_BODY;
// Two chunks, 3 + 2 bytes, decode to "aaaaa". The chunk extension and the trailer have to be
// consumed without reaching the stored file, or the next reply on the connection would be read
// from the wrong place.
const std::string A_CHUNKED = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "3;ext=1\r\naaa\r\n2\r\naa\r\n0\r\nX-Trailer: t\r\n\r\n";
const std::string B_LENGTH = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nbbb";

class PersistentJob : public ::testing::Test {
  protected:
    void SetUp() override {
        dataDir = makeTempDir("persistent");
        ASSERT_FALSE(dataDir.empty());
        settings.dataPath = dataDir;
        // The tests compare log lines, so these classes of message have to be switched on.
        settings.logMask = LOG_NORMAL | LOG_INFO | LOG_REPLIES | LOG_DEBUG;
        settings.flags = OPT_FOLLOW_LINKS;
        // With one connection the items go strictly one after another, so the order of requests
        // can be compared. The stop and skip tests raise this to 8.
        settings.web.connections = 1;
        ASSERT_EQ(server.start(), 0);
    }
    void TearDown() override { server.stop(); }

    std::string stored(const std::string& name) const {
        const std::string path = dataDir + "/127.0.0.1/dir/" + name;
        return fileExists(path) ? readFile(path) : "(none)";
    }
    // The request for `path` on the server of `port` (0: the fixture's).
    std::string request(const std::string& path, std::uint16_t port = 0) const {
        return "GET " + path +
               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port != 0 ? port : server.port()) +
               "\r\nUser-Agent: KLV-Quillomat/0.99.1 (OS/2)\r\nAccept: */*\r\n"
               "Accept-Encoding: gzip, deflate, br, zstd\r\nConnection: keep-alive\r\n\r\n";
    }
    JobRecord run() { return runner.run(settings, server.url("/dir/index.html")); }
    // The start page with `body`, a.txt that stalls after its first bytes, and b.txt.
    void serveStalledAAndQuickB(const std::string& body) {
        ScriptedConnection stalled;
        stalled.reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
        stalled.end = ScriptEnd::Stall;
        server.addFor("/dir/a.txt", stalled);
        ScriptedConnection quick;
        quick.reply = B_LENGTH;
        server.addFor("/dir/b.txt", quick);
        ScriptedConnection page;
        page.reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + body;
        server.addFor("/dir/index.html", page);
    }

    Settings settings{};
    std::string dataDir;
    ScriptedServer server;
    // run() keeps the test's thread busy, so the stop and skip tests press their buttons on this
    // object from a second thread.
    JobRunner runner;
};

TEST_F(PersistentJob, CarriesTheItemsOfAServerOnOneConnection) {
    ScriptedConnection connection;
    connection.reply = PAGE;
    // Replies to the second and third requests on the same connection.
    connection.more = {A_CHUNKED, B_LENGTH};
    server.add(connection);
    const JobRecord record = run();
    EXPECT_EQ(server.connectionsAccepted(), 1u);
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{request("/dir/index.html"), request("/dir/a.txt"),
                                        request("/dir/b.txt")}));
    EXPECT_EQ(stored("a.txt"), "aaaaa");
    EXPECT_EQ(stored("b.txt"), "bbb");
    EXPECT_EQ(countLines(record, "Connected to '127.0.0.1'..."), 1) << joinLines(record.lines);
    EXPECT_EQ(record.last.pagesRetrieved, 3);
    // Only body bytes count: 43 for the page, 5 for the decoded chunks and 3 for b.txt, 51 in all.
    // Headers and chunk framing are left out.
    EXPECT_EQ(record.last.totalReceived, 43 + 5 + 3);
}

// After each of these replies the connection is closed, and the next request
// goes on a new one: the reply that the old one would still give is not
// taken.
TEST_F(PersistentJob, RepliesThatEndTheirConnection) {
    const struct {
        const char* name;
        std::string page;
        bool kept;
    } rows[] = {
        {"kept", PAGE, true},
        {"HTTP/1.0", "HTTP/1.0" + PAGE.substr(8), false},
        {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\n" + PAGE.substr(17), false},
        {"bytes after the reply", PAGE + "HTTP/1.1 200 OK\r\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer local;
        ASSERT_EQ(local.start(), 0);
        ScriptedConnection first;
        first.reply = row.page;
        // The old connection stays ready to answer a.txt with "stale". That text in the stored
        // file shows that the connection was used again, while "fresh" shows that a new one was
        // opened.
        first.more = {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale", B_LENGTH};
        local.add(first);
        ScriptedConnection second;
        second.reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh";
        second.more = {B_LENGTH};
        local.add(second);
        const JobRecord record = runner.run(settings, local.url("/dir/index.html"));
        EXPECT_EQ(local.connectionsAccepted(), row.kept ? 1u : 2u) << joinLines(record.lines);
        EXPECT_EQ(stored("a.txt"), row.kept ? "stale" : "fresh");
        EXPECT_EQ(stored("b.txt"), "bbb");
    }
}

TEST_F(PersistentJob, BodyWithoutFramingEndsWithItsConnection) {
    // Neither a length nor chunked coding tells where this body ends, so the close is its end and
    // the two links need a second connection.
    server.addReply("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + PAGE_BODY);
    ScriptedConnection second;
    second.reply = A_CHUNKED;
    second.more = {B_LENGTH};
    server.add(second);
    run();
    EXPECT_EQ(server.connectionsAccepted(), 2u);
    EXPECT_EQ(stored("index.html"), PAGE_BODY);
    EXPECT_EQ(stored("a.txt"), "aaaaa");
}

// The first connection takes the second request and closes without a byte
// of reply: the request goes again on a new connection, once.
TEST_F(PersistentJob, RequestThatAKeptConnectionSwallowsGoesAgainOnce) {
    ScriptedConnection answers;
    answers.reply = A_CHUNKED;
    answers.more = {B_LENGTH};
    const ScriptedConnection swallows; // reads the request and closes
    ScriptedConnection answersB;
    answersB.reply = B_LENGTH;
    const struct {
        const char* name;
        std::vector<ScriptedConnection> next; // the connections after the first
        std::size_t connections;
        std::string a;
        const char* line; // logged for the item that failed
    } rows[] = {
        {"answered on the new connection", {answers}, 2, "aaaaa", nullptr},
        {"swallowed there too",
         {swallows, answersB},
         3,
         "(none)",
         "Server '127.0.0.1' closed the connection without a reply!"},
    };
    // The one new connection is the kept connection's own, not a retry.
    settings.web.retries = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        removeTree(dataDir + "/127.0.0.1");
        ScriptedServer local;
        ASSERT_EQ(local.start(), 0);
        ScriptedConnection first;
        first.reply = PAGE;
        first.more = {""};
        local.add(first);
        for (const ScriptedConnection& next : row.next)
            local.add(next);
        const JobRecord record = runner.run(settings, local.url("/dir/index.html"));
        const std::uint16_t port = local.port();
        EXPECT_EQ(
            local.requests(),
            (std::vector<std::string>{request("/dir/index.html", port), request("/dir/a.txt", port),
                                      request("/dir/a.txt", port), request("/dir/b.txt", port)}));
        EXPECT_EQ(local.connectionsAccepted(), row.connections);
        EXPECT_EQ(stored("a.txt"), row.a);
        EXPECT_EQ(stored("b.txt"), "bbb");
        EXPECT_EQ(row.line != nullptr && hasLine(record, row.line), row.line != nullptr)
            << joinLines(record.lines);
        EXPECT_FALSE(hasText(record, "Error")) << joinLines(record.lines);
    }
}

TEST_F(PersistentJob, ServerThatClosesAfterAReplyWithoutSayingSo) {
    // PAGE carries no close header, so the job may expect to keep the connection and finds out
    // about its end only when it goes on to a.txt. The server must still see that request just
    // once.
    server.addReply(PAGE);
    ScriptedConnection second;
    second.reply = A_CHUNKED;
    second.more = {B_LENGTH};
    server.add(second);
    const JobRecord record = run();
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{request("/dir/index.html"), request("/dir/a.txt"),
                                        request("/dir/b.txt")}));
    EXPECT_EQ(stored("a.txt"), "aaaaa");
}

// A page whose links stall in flight, each on a connection of its own.
std::string stallingPage(ScriptedServer& server, int items) {
    std::string links;
    for (int i = 1; i <= items; ++i) {
        links += "<a href=\"s" + std::to_string(i) + ".txt\">s</a>";
        ScriptedConnection stall;
        // 7 of the promised 100 bytes arrive and then nothing more, which keeps the transfer
        // waiting until something ends it.
        stall.reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
        stall.end = ScriptEnd::Stall;
        server.add(stall);
    }
    // The page is returned rather than queued, since the stalls are already in the server's queue.
    // The caller registers it under its path so that the first request gets the page.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + links;
}

// The program without -N, and the profiles of before and after "Version": a
// page whose eight links all stall shows how many items are asked for at once
// and in which protocol.
TEST(FetchMode, TheDefaultIsFourItemsAtOnceOverHttp11AndTheClassicModeIsChosen) {
    using Clock = std::chrono::steady_clock;
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* profile;
        std::size_t inFlight;
        const char* protocol;
    } rows[] = {
        {"no option, no profile", {}, nullptr, 4, "HTTP/1.1"},
        {"-N0", {"-N0"}, nullptr, 1, "HTTP/1.0"},
        {"a \"0\" saved before Version", {}, "[Web]\nConnections = \"0\"\n", 4, "HTTP/1.1"},
        {"a \"0\" under Version 2",
         {},
         "[Web]\nVersion = \"2\"\nConnections = \"0\"\n",
         1,
         "HTTP/1.0"},
        {"-N4 over a \"0\" under Version 2",
         {"-N4"},
         "[Web]\nVersion = \"2\"\nConnections = \"0\"\n",
         4,
         "HTTP/1.1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string root = makeTempDir("mode");
        ASSERT_FALSE(root.empty());
        if (row.profile != nullptr)
            writeFile(root + "/QUILL.INI", row.profile);
        ScriptedServer server;
        ASSERT_EQ(server.start(), 0);
        ScriptedConnection page;
        page.reply = stallingPage(server, 8);
        server.addFor("/dir/index.html", page);
        ProgramRun run;
        run.workDir = root;
        run.args = row.args;
        run.args.insert(run.args.end(), {"-T" + root + "/data", server.url("/dir/index.html")});
        // Stop a while after the items in flight have been asked for, time
        // enough for any further one to come.
        Clock::time_point settled{};
        run.interruptWhen = [&] {
            if (server.requests().size() < 1 + row.inFlight)
                return false;
            if (settled == Clock::time_point{})
                settled = Clock::now() + std::chrono::milliseconds(300);
            return Clock::now() >= settled;
        };
        const ProgramResult result = runProgram(run);
        EXPECT_EQ(result.signal, 0) << result.out;
        const std::vector<std::string> requests = server.requests();
        EXPECT_EQ(requests.size(), 1 + row.inFlight) << result.out;
        EXPECT_EQ(server.connectionsAccepted(), 1 + row.inFlight);
        const bool persistent = std::string(row.protocol) == "HTTP/1.1";
        for (const std::string& request : requests) {
            const std::string line = request.substr(0, request.find("\r\n"));
            EXPECT_EQ(line.substr(line.rfind(' ') + 1), row.protocol) << line;
            EXPECT_EQ(request.find("\r\nConnection: keep-alive\r\n") != std::string::npos,
                      persistent)
                << request;
        }
        server.stop();
        removeTree(root);
    }
}

TEST_F(PersistentJob, StopEndsEveryTransferInFlight) {
    settings.web.connections = 8;
    ScriptedConnection page;
    page.reply = stallingPage(server, 8);
    server.addFor("/dir/index.html", page);
    std::thread presser([&] {
        // Nine requests are the page and its eight links, so the stop comes when all eight
        // transfers are under way.
        if (server.waitForRequests(9))
            runner.pressStop();
    });
    const JobRecord record = run();
    presser.join();
    // Only the item in progress shows its end, as it would one at a time.
    EXPECT_EQ(countLines(record, "Trying '" + server.url("/dir/s1.txt") + "'..."), 1)
        << joinLines(record.lines);
    EXPECT_FALSE(hasText(record, "s2.txt'...")) << joinLines(record.lines);
    EXPECT_TRUE(hasLine(record, "Error receiving data: Software caused connection abort!"));
    EXPECT_EQ(record.lines.back(), "Done.");
    // The page and s1.txt count as tried. The other seven links were in flight too, but they go
    // back to being pending.
    EXPECT_EQ(record.last.pagesTried, 2);
    EXPECT_EQ(record.last.pending, 7);
}

TEST_F(PersistentJob, SkipEndsTheItemWhoseLinesComeNext) {
    settings.web.connections = 8;
    std::string links;
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "s" + std::to_string(i) + ".txt";
        links += "<a href=\"" + name + "\">s</a>";
        ScriptedConnection reply;
        reply.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n" + std::to_string(i) + "!";
        // The first link stalls and the rest are answered in full, so the job can go on only once
        // the skip has ended s1.txt.
        if (i == 1) {
            reply.reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
            reply.end = ScriptEnd::Stall;
        }
        // Registered by path because parallel connections may ask in any order, and the content
        // has to match the name.
        server.addFor("/dir/" + name, reply);
    }
    ScriptedConnection page;
    page.reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + links;
    server.addFor("/dir/index.html", page);
    std::thread presser([&] {
        // Five requests are the page and its four links. By then s1.txt is in flight and is the
        // item whose lines are due next.
        if (server.waitForRequests(5))
            runner.pressSkip();
    });
    const JobRecord record = run();
    presser.join();
    EXPECT_TRUE(hasLine(record, "Error receiving data: Software caused connection abort!"))
        << joinLines(record.lines);
    EXPECT_EQ(stored("s2.txt"), "2!");
    EXPECT_EQ(stored("s4.txt"), "4!");
    // The page, s2, s3 and s4 are retrieved. The skipped s1 counts only among the five tried.
    EXPECT_EQ(record.last.pagesRetrieved, 4);
    EXPECT_EQ(record.last.pagesTried, 5);
}

// The clock of the log lines: an hour the test moves on.
std::atomic<int> logHour = 10;

std::tm testClock() {
    std::tm time{};
    time.tm_hour = logHour;
    time.tm_mday = 1;
    time.tm_year = 127;
    return time;
}

// The first item not yet committed shows its lines as they come, so that a
// long item can be seen and skipped while it lasts; an item fetched behind
// it shows its lines at its turn, each with the time it was written at.
TEST_F(PersistentJob, TheFirstItemShowsItsLinesAsTheyComeAndTheOnesBehindKeepTheirTimes) {
    settings.web.connections = 2;
    settings.web.timeout = 30;
    settings.logPath = dataDir + "/job.log";
    serveStalledAAndQuickB(PAGE_BODY);
    logHour = 10;
    logSetClock(testClock);
    runner.onLine = [&](const std::string& line) {
        if (line != "Trying '" + server.url("/dir/a.txt") + "'...")
            return;
        // b.txt has asked for its reply: its first lines are written, and held.
        if (server.waitForRequests(3))
            logHour = 11;
        runner.pressSkip();
    };
    const JobRecord record = run();
    logSetClock(nullptr);
    EXPECT_TRUE(hasLine(record, "Error receiving data: Software caused connection abort!"))
        << joinLines(record.lines);
    EXPECT_EQ(stored("b.txt"), "bbb");
    const std::string log = readFile(dataDir + "/job.log");
    const auto at = [&](const std::string& line) { return log.find(line); };
    const std::size_t aborted =
        at("11:00:00  Error receiving data: Software caused connection abort!");
    const std::size_t tryingB = at("10:00:00  Trying '" + server.url("/dir/b.txt") + "'...");
    ASSERT_NE(aborted, std::string::npos) << log;
    ASSERT_NE(tryingB, std::string::npos) << log;
    EXPECT_LT(aborted, tryingB) << log;
}

// A list that goes back and forth between two servers keeps one connection
// to each, even with one connection a server.
TEST_F(PersistentJob, EachServerKeepsItsConnectionWhenTheListGoesBackAndForth) {
    settings.flags = OPT_FOLLOW_LINKS | SCOPE_ALL;
    const std::string other = "http://localhost:" + std::to_string(server.port());
    std::string links;
    for (const char* name : {"x1", "y1", "x2", "y2", "x3", "y3"}) {
        const std::string host = name[0] == 'x' ? other : server.url("");
        links += "<a href=\"" + host + "/dir/" + name + ".txt\">" + name + "</a>";
    }
    const auto reply = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    };
    ScriptedConnection first;
    first.reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                  std::to_string(links.size()) + "\r\n\r\n" + links;
    first.more = {reply("y1"), reply("y2"), reply("y3")};
    ScriptedConnection second;
    second.reply = reply("x1");
    second.more = {reply("x2"), reply("x3")};
    server.add(first);
    server.add(second);
    const JobRecord record = run();
    EXPECT_EQ(server.connectionsAccepted(), 2u) << joinLines(record.lines);
    for (const char* name : {"x1", "x2", "x3"})
        EXPECT_EQ(readFile(dataDir + "/localhost/dir/" + name + ".txt"), name);
    for (const char* name : {"y1", "y2", "y3"})
        EXPECT_EQ(stored(std::string(name) + ".txt"), name);
}

// With one connection a server, the items of two servers still go at the
// same time: one that stalls holds up its own server only.
TEST_F(PersistentJob, EachServerHasItsOwnConnectionsAtTheSameTime) {
    settings.flags = OPT_FOLLOW_LINKS | SCOPE_ALL;
    const std::string other = "http://localhost:" + std::to_string(server.port());
    serveStalledAAndQuickB("<a href=\"a.txt\">a</a><a href=\"" + other + "/dir/b.txt\">b</a>");
    settings.web.timeout = 10;
    bool otherServerWent = false;
    std::thread presser([&] {
        otherServerWent = server.waitForRequests(3, 5);
        runner.pressSkip();
    });
    const JobRecord record = run();
    presser.join();
    EXPECT_TRUE(otherServerWent) << joinLines(record.lines);
    EXPECT_EQ(readFile(dataDir + "/localhost/dir/b.txt"), "bbb");
}

// With a wait between requests, one slot takes the items of every server in
// the list's order, as one at a time would.
TEST_F(PersistentJob, AWaitKeepsTheRequestsOfSeveralServersInTheListsOrder) {
    settings.flags = OPT_FOLLOW_LINKS | SCOPE_ALL;
    settings.web.connections = 4;
    settings.web.wait = 1;
    const std::string other = "http://localhost:" + std::to_string(server.port());
    const auto closing = [](const std::string& body) {
        ScriptedConnection connection;
        connection.reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + body;
        return connection;
    };
    server.addFor("/dir/index.html", closing("<a href=\"a1.txt\">1</a><a href=\"" + other +
                                             "/dir/b1.txt\">2</a><a href=\"a2.txt\">3</a>"));
    for (const char* name : {"a1", "b1", "a2"})
        server.addFor(std::string("/dir/") + name + ".txt", closing(name));
    run();
    std::vector<std::string> paths;
    for (const std::string& request : server.requests())
        paths.push_back(request.substr(0, request.find(" HTTP/")));
    EXPECT_EQ(paths, (std::vector<std::string>{"GET /dir/index.html", "GET /dir/a1.txt",
                                               "GET /dir/b1.txt", "GET /dir/a2.txt"}));
}

} // namespace
