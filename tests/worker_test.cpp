#include "crawl/job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "crawl/worker.h"
#include "platform/xattr.h"
#include "support/files.h"
#include "support/scripted_server.h"
#include "ui/windowevents.h"

namespace {

constexpr std::uint32_t UM_TEST_ACTION = WM_USER + 100; // mp1: 0 stop, 1 skip

// The text is copied out because the url pointer inside the counts is only good while the message
// is handled. Tests read this url and not the one in counts.
struct StatusCopy {
    std::string url;
    JobStatus counts;
};

// The window of the tests: keeps every line (without its time prefix) and
// status, acts on posted Stop/Skip requests, and ends the loop at UM_JOBDONE.
struct Recorder {
    // Set while a job runs and null otherwise, which is how the procedure knows whether a Stop or
    // Skip request still has a target.
    Job* job = nullptr;
    std::vector<std::string> lines;
    std::vector<StatusCopy> statuses;
    int jobsDone = 0;
};

MsgResult recorderProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam) {
    auto* rec = static_cast<Recorder*>(windowData(window));
    if (rec == nullptr)
        return 0;
    if (msg == UM_LOGLINE) {
        std::string line = reinterpret_cast<const char*>(mp1);
        rec->lines.push_back(line.size() >= 10 ? line.substr(10) : line);
    } else if (msg == UM_STATUS) {
        const auto* status = reinterpret_cast<const JobStatus*>(mp1);
        rec->statuses.push_back({status->url != nullptr ? status->url : "(none)", *status});
    } else if (msg == UM_JOBDONE) {
        rec->jobsDone += 1;
        rec->job = nullptr;
        windowPostQuit();
    } else if (msg == UM_TEST_ACTION && rec->job != nullptr) {
        if (mp1 == 0)
            stopJob(rec->job);
        else
            skipItem(rec->job);
    }
    return 0;
}

// Compares whole lines, not parts of them, so the expected text must match to the last character.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dataDir = makeTempDir("worker");
        ASSERT_FALSE(dataDir.empty());
        settings.dataPath = dataDir;
        settings.logMask = LOG_NORMAL | LOG_INFO | LOG_REPLIES | LOG_DEBUG;
        // The classic mode: the scripted replies go to the items one by one, in order.
        settings.web.connections = 0;
        ASSERT_EQ(server.start(), 0);
        window = windowCreate(recorderProc, &rec);
    }
    void TearDown() override {
        windowDestroy(window);
        server.stop();
    }

    // Runs one job to its UM_JOBDONE on this thread's message loop.
    void run(const std::string& url) {
        rec.job = startJob(settings, url, windowEvents(window));
        ASSERT_NE(rec.job, nullptr);
        loop();
    }
    void loop() {
        WindowMessage msg{};
        while (windowGetMessage(&msg))
            windowDispatch(&msg);
        ASSERT_EQ(rec.jobsDone, 1);
    }
    std::string host() const { return "127.0.0.1"; }

    Settings settings{};
    std::string dataDir;
    ScriptedServer server;
    Recorder rec;
    WindowId window = 0;
};

} // namespace

TEST_F(WorkerTest, StoresItemAndReportsEveryStep) {
    server.addReply(
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
    // Listed, logged and requested in its normal form: no fragment, no dot segments.
    run(server.url("/b/../../a/./page.txt#part"));
    const std::string url = server.url("/a/page.txt");

    EXPECT_EQ(readFile(dataDir + "/127.0.0.1/a/page.txt"), "hello");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].rfind("GET /a/page.txt HTTP/1.0\r\n", 0), 0u)
        << server.requests()[0];
    const std::vector<std::string> expectedStart = {
        "Trying '" + url + "'...", "* Schema: http",
        "* Host: 127.0.0.1",       "* Port: " + std::to_string(server.port()),
        "* URI: a/page.txt",       "* Fragment: -",
    };
    ASSERT_GE(rec.lines.size(), expectedStart.size());
    EXPECT_EQ(std::vector<std::string>(rec.lines.begin(), rec.lines.begin() + 6), expectedStart);
    EXPECT_EQ(rec.lines.back(), "Done.");
    EXPECT_FALSE(contains(rec.lines, "Scanning '" + url + "' for links...")) << "not a page";

    // A status still waiting for the window is replaced by the next: only the
    // last one is sure to arrive.
    ASSERT_GE(rec.statuses.size(), 1u);
    const StatusCopy& last = rec.statuses.back();
    EXPECT_EQ(last.url, "");
    EXPECT_EQ(last.counts.itemSize, 0);
    EXPECT_EQ(last.counts.itemReceived, 0);
    EXPECT_EQ(last.counts.totalReceived, 5);
    EXPECT_EQ(last.counts.pagesRetrieved, 1);
    EXPECT_EQ(last.counts.pagesTried, 1);
    EXPECT_EQ(last.counts.pending, 0);
}

TEST_F(WorkerTest, StoresUnderTheDataDirectoryExactlyAsGiven) {
    // Characters that stored names never carry are the user's own choice here.
    const std::string given = dataDir + "/mirror/++/a+b ?*|/data";
    settings.dataPath = given;
    server.addReply("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    run(server.url("/x+y.txt"));
    // The two parts of the path are treated differently: the "+" in the URL's file name is stored
    // as ".", while the "++" and "a+b ?*|" of the given directory are kept.
    EXPECT_EQ(readFile(given + "/127.0.0.1/x.y.txt"), "ok") << joined(rec.lines);
    // Nothing beside the given tree, where a "++" read as ".." would store.
    std::vector<std::string> top;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir))
        top.push_back(entry.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"mirror"});
}

TEST_F(WorkerTest, RefusesUrlsItCannotFetch) {
    struct Row {
        std::string url;
        std::string message;
    };
    const Row rows[] = {
        {"www.x.org/page.html", "'www.x.org/page.html' is not a HTTP-URL!"},
        {"ftp://h/file", "'ftp://h/file' is not a HTTP-URL!"},
        {"http://", "No host name specified!"},
        // Cut to 16 bits these ports would reach the server.
        {"http://127.0.0.1:" + std::to_string(server.port() + 65536) + "/x",
         "'http://127.0.0.1:" + std::to_string(server.port() + 65536) + "/x' is not a HTTP-URL!"},
        {"http://127.0.0.1:0/x", "'http://127.0.0.1:0/x' is not a HTTP-URL!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        rec = Recorder{};
        run(row.url);
        EXPECT_TRUE(contains(rec.lines, row.message)) << joined(rec.lines);
        EXPECT_EQ(rec.lines.back(), "Done.");
        EXPECT_EQ(rec.statuses.back().counts.pagesTried, 1);
        EXPECT_EQ(rec.statuses.back().counts.pagesRetrieved, 0);
    }
    EXPECT_EQ(server.connectionsAccepted(), 0u);
}

TEST_F(WorkerTest, RefusesLocalPathLongerThanTheField) {
    // The directory name has 200 characters and the file name 80, so each is legal on its own and
    // only the whole path, over 280 characters, is too long.
    std::string longDir = dataDir + "/" + std::string(200, 'd');
    settings.dataPath = longDir;
    std::string url = server.url("/" + std::string(80, 'p'));
    run(url);
    EXPECT_TRUE(contains(rec.lines, "Local path for '" + url + "' is too long!"))
        << joined(rec.lines);
    EXPECT_EQ(server.connectionsAccepted(), 0u);
    EXPECT_EQ(rec.statuses.back().counts.pagesTried, 1);
}

TEST_F(WorkerTest, FollowsRedirectsByTheHostRule) {
    struct Row {
        std::string name;
        std::string location; // "@" stands for the server's URL prefix, here and below
        std::uint32_t scope;
        std::string message;
        std::string nextTried; // empty: nothing more is tried
        std::size_t connections;
    };
    const Row rows[] = {
        {"same host", "@/b.txt", SCOPE_SAME_SERVER, "Redirected to '@/b.txt'.", "@/b.txt", 2},
        // The start URL's redirects are followed anywhere: they move the scope.
        {"other host", "http://localhost:1/x", SCOPE_SAME_SERVER,
         "Redirected to 'http://localhost:1/x'.", "http://localhost:1/x", 1},
        {"other host, scope all", "http://localhost:1/x", SCOPE_ALL,
         "Redirected to 'http://localhost:1/x'.", "http://localhost:1/x", 1},
        // A relative Location is resolved against the URL that was asked for.
        {"bare path", "/b.txt", SCOPE_NO_CLIMB, "Redirected to '@/b.txt'.", "@/b.txt", 2},
        {"dot segments", "./sub/../b.txt", SCOPE_SAME_SERVER, "Redirected to '@/b.txt'.", "@/b.txt",
         2},
        {"query only", "?page=2", SCOPE_SAME_SERVER, "Redirected to '@/start.txt?page=2'.",
         "@/start.txt?page=2", 2},
        {"protocol-relative, other host", "//localhost:1/x", SCOPE_NO_CLIMB,
         "Redirected to 'http://localhost:1/x'.", "http://localhost:1/x", 1},
        {"protocol-relative, scope all", "//localhost:1/x", SCOPE_ALL,
         "Redirected to 'http://localhost:1/x'.", "http://localhost:1/x", 1},
        // The same host by another scheme is the same server.
        {"https, same host", "https://127.0.0.1:1/x", SCOPE_SAME_SERVER,
         "Connection to '127.0.0.1' failed: Connection refused!", "https://127.0.0.1:1/x", 1},
        {"already held", "@/a/../start.txt#top", SCOPE_SAME_SERVER,
         "Redirected to '@/a/../start.txt#top'.", "", 1},
        {"another case of the path", "@/START.txt", SCOPE_SAME_SERVER,
         "Redirected to '@/START.txt'.", "@/START.txt", 2},
        {"empty", "", SCOPE_SAME_SERVER, "* New location is empty.", "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer local;
        ASSERT_EQ(local.start(), 0);
        auto expand = [&](std::string text) {
            std::size_t at = text.find('@');
            if (at != std::string::npos)
                text.replace(at, 1, local.url(""));
            return text;
        };
        rec = Recorder{};
        settings.flags = row.scope;
        std::string header = "HTTP/1.0 302 Moved\r\n";
        if (!row.location.empty())
            header += "Location: " + expand(row.location) + "\r\n";
        local.addReply(header + "\r\n");
        local.addReply("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        std::string start = local.url("/start.txt");
        run(start);
        EXPECT_TRUE(contains(rec.lines, expand(row.message))) << joined(rec.lines);
        std::size_t tried =
            std::count_if(rec.lines.begin(), rec.lines.end(),
                          [](const std::string& l) { return l.rfind("Trying '", 0) == 0; });
        if (row.nextTried.empty()) {
            EXPECT_EQ(tried, 1u) << joined(rec.lines);
        } else {
            EXPECT_EQ(tried, 2u);
            EXPECT_TRUE(contains(rec.lines, "Trying '" + expand(row.nextTried) + "'..."))
                << joined(rec.lines);
        }
        EXPECT_EQ(local.connectionsAccepted(), row.connections);
        EXPECT_EQ(rec.statuses.back().counts.pagesTried, static_cast<std::int64_t>(tried));
    }
}

// Only the start URL's chain moves the scope: a linked page that redirects to
// another host is not followed, unless every server is in scope.
TEST_F(WorkerTest, ALinkedPagesRedirectToAnotherHostKeepsTheHostRule) {
    for (const std::uint32_t scope : {SCOPE_SAME_SERVER, SCOPE_NO_CLIMB, SCOPE_ALL}) {
        SCOPED_TRACE(scope);
        ScriptedServer local;
        ASSERT_EQ(local.start(), 0);
        rec = Recorder{};
        settings.flags = OPT_FOLLOW_LINKS | scope;
        local.addReply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<A HREF=\"r\">r</A>");
        local.addReply("HTTP/1.0 302 Moved\r\nLocation: http://localhost:1/x\r\n\r\n");
        run(local.url("/index.html"));
        EXPECT_EQ(contains(rec.lines, "* New location is on different server."), scope != SCOPE_ALL)
            << joined(rec.lines);
        EXPECT_EQ(contains(rec.lines, "Trying 'http://localhost:1/x'..."), scope == SCOPE_ALL);
    }
}

TEST_F(WorkerTest, FollowsEveryRedirectStatusThatCarriesALocation) {
    // A Location header alone is not enough: 305 carries one too and must not be followed, so its
    // row ends after one connection.
    const struct {
        int status;
        bool followed;
    } rows[] = {{300, true},  {301, true}, {302, true}, {303, true},
                {305, false}, {307, true}, {308, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        ScriptedServer local;
        ASSERT_EQ(local.start(), 0);
        rec = Recorder{};
        settings.flags = SCOPE_SAME_SERVER;
        local.addReply("HTTP/1.0 " + std::to_string(row.status) +
                       " Elsewhere\r\nLocation: /b.txt\r\n\r\n");
        local.addReply("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        run(local.url("/start.txt"));
        EXPECT_EQ(contains(rec.lines, "Trying '" + local.url("/b.txt") + "'..."), row.followed)
            << joined(rec.lines);
        EXPECT_EQ(local.connectionsAccepted(), row.followed ? 2u : 1u);
    }
}

TEST_F(WorkerTest, StopBeforeFirstUrlProcessesNothing) {
    // Built as startJob builds it, with Stop already pressed, so that the
    // worker cannot take the URL first.
    Job* job = new Job{};
    job->settings = &settings;
    job->names = settings.web.convert;
    job->events = windowEvents(window);
    job->log = logOpen(std::nullopt, job->events.get(), settings.logMask);
    job->currentDepth = 1;
    job->startUrl = server.url("/");
    job->stopRequested = 1;
    prepareFetchRecord(job, job->fetch, job->log);
    std::thread worker(jobThread, job);
    loop();
    worker.join();
    EXPECT_EQ(rec.lines, std::vector<std::string>{"Done."});
    ASSERT_EQ(rec.statuses.size(), 1u);
    EXPECT_EQ(rec.statuses[0].url, "");
    EXPECT_EQ(rec.statuses[0].counts.itemSize, 0);
    EXPECT_EQ(rec.statuses[0].counts.itemReceived, 0);
    EXPECT_EQ(rec.statuses[0].counts.pagesTried, 0);
    EXPECT_EQ(rec.statuses[0].counts.pending, 1);
    EXPECT_EQ(server.connectionsAccepted(), 0u);
}

// A page that links to a stalled item and to one more; Stop ends the job in
// the stalled receive, Skip ends only that item. The part received is kept
// apart, never under the item's name, and an earlier copy stays as it was.
TEST_F(WorkerTest, StopAndSkipAbortAStalledReceive) {
    struct Row {
        const char* name;
        MsgParam action;
        bool nextFetched;
        bool earlierCopy;
    };
    const Row rows[] = {{"stop", 0, false, false},
                        {"skip", 1, true, false},
                        {"stop, earlier copy", 0, false, true},
                        {"skip, earlier copy", 1, true, true}};
    std::size_t rowsRun = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer local;
        ASSERT_EQ(local.start(), 0);
        rec = Recorder{};
        const std::string stalled = dataDir + "/127.0.0.1/dir/stall.txt";
        removeTree(dataDir + "/127.0.0.1");
        if (row.earlierCopy) {
            std::filesystem::create_directories(dataDir + "/127.0.0.1/dir");
            writeFile(stalled, "earlier");
            ASSERT_EQ(setFileAttribute("/", stalled, "HTTP.LMODIFIED", {'x'}), 0);
        }
        settings.flags = OPT_FOLLOW_LINKS;
        local.addReply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                       "<a href=\"stall.txt\">s</a> <a href=\"next.txt\">n</a>");
        ScriptedConnection stall;
        stall.reply = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\npartial";
        stall.end = ScriptEnd::Stall;
        local.add(stall);
        local.addReply("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nnext");
        std::thread presser([&] {
            // Even if the press comes before the worker blocks, the receive
            // sees the aborted connection at once.
            if (local.waitForRequests(2))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            windowPost(window, UM_TEST_ACTION, row.action, 0);
        });
        std::string start = local.url("/dir/index.html");
        run(start);
        presser.join();

        EXPECT_TRUE(contains(rec.lines, "Scanning '" + start + "' for links..."))
            << joined(rec.lines);
        EXPECT_TRUE(contains(rec.lines, "Error receiving data: Software caused connection abort!"))
            << joined(rec.lines);
        EXPECT_FALSE(contains(rec.lines, "Liar!")) << joined(rec.lines);
        EXPECT_FALSE(contains(rec.lines, "7 Bytes received.")) << joined(rec.lines);
        EXPECT_EQ(rec.lines.back(), "Done.");
        if (row.earlierCopy) {
            EXPECT_EQ(readFile(stalled), "earlier");
            EXPECT_EQ(getFileAttribute("/", stalled, "HTTP.LMODIFIED"),
                      std::vector<unsigned char>{'x'});
        }
        // Each row's server has a port, and so its item a URL, of its own.
        ++rowsRun;
        EXPECT_EQ(keptBodies(dataDir), std::vector<std::string>(rowsRun, "partial"));
        std::vector<std::string> stored = {"index.html"};
        if (row.earlierCopy)
            stored.push_back("stall.txt");
        if (row.nextFetched)
            stored.insert(stored.begin() + 1, "next.txt");
        EXPECT_EQ(filesBelow(dataDir + "/127.0.0.1/dir"), stored) << "no part file is left";
        EXPECT_EQ(contains(rec.lines, "Trying '" + local.url("/dir/next.txt") + "'..."),
                  row.nextFetched);
        const StatusCopy& last = rec.statuses.back();
        EXPECT_EQ(last.counts.pagesRetrieved, row.nextFetched ? 2 : 1);
        EXPECT_EQ(last.counts.pagesTried, row.nextFetched ? 3 : 2);
        EXPECT_EQ(last.counts.pending, row.nextFetched ? 0 : 1);
    }
}

TEST_F(WorkerTest, ScansOnlyWholeHtmlTypeAndStoredPageNames) {
    struct Row {
        const char* name;
        const char* path;
        std::string reply;
        std::uint32_t flags;
        std::uint32_t maxDepth;
        bool scanned;
    };
    // The type is in capitals to show that case does not matter when a page is recognized.
    const std::string html = "HTTP/1.0 200 OK\r\nContent-Type: TEXT/HTML\r\n\r\n<p>no links</p>";
    // The start page is at depth 1, so a limit of 1 leaves no room for its links and it is not
    // scanned, while a limit of 2 allows it. A 304 reply names no type, so the stored name
    // decides: the index of "/dir/" is scanned and "pic.gif" is not.
    const Row rows[] = {
        {"html", "/p.html", html, OPT_FOLLOW_LINKS, 0, true},
        {"images only", "/p.html", html, OPT_IMAGES, 0, true},
        {"applets only", "/p.html", html, OPT_APPLETS, 0, false},
        {"depth limit reached", "/p.html", html, OPT_FOLLOW_LINKS | OPT_MAX_DEPTH, 1, false},
        {"depth limit above", "/p.html", html, OPT_FOLLOW_LINKS | OPT_MAX_DEPTH, 2, true},
        {"charset parameter", "/p.html",
         "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>x</p>",
         OPT_FOLLOW_LINKS, 0, true},
        {"xhtml", "/p.xhtml",
         "HTTP/1.0 200 OK\r\nContent-Type: application/xhtml+xml\r\n\r\n<p>x</p>", OPT_FOLLOW_LINKS,
         0, true},
        {"plain text", "/p.html", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nx",
         OPT_FOLLOW_LINKS, 0, false},
        {"304 for index", "/dir/", "HTTP/1.0 304 Not Modified\r\n\r\n", OPT_FOLLOW_LINKS, 0, true},
        {"304 for image", "/pic.gif", "HTTP/1.0 304 Not Modified\r\n\r\n", OPT_FOLLOW_LINKS, 0,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer local;
        ASSERT_EQ(local.start(), 0);
        rec = Recorder{};
        settings.flags = row.flags;
        settings.maxDepth = row.maxDepth;
        local.addReply(row.reply);
        std::string url = local.url(row.path);
        run(url);
        EXPECT_EQ(contains(rec.lines, "Scanning '" + url + "' for links..."), row.scanned)
            << joined(rec.lines);
        // The pages contain no links, so even a scanned one leads to no second connection.
        EXPECT_EQ(local.connectionsAccepted(), 1u);
    }
}

TEST(SendStatus, TheWindowGetsACopyThatOutlivesTheJobsText) {
    Recorder rec;
    WindowId window = windowCreate(recorderProc, &rec);
    std::string url = "http://h/a.html";
    Job job{};
    job.events = windowEvents(window);
    job.currentUrl = url.c_str();
    std::thread worker([&] { sendItemStatus(&job, 7, 0); });
    worker.join();
    url.assign(url.size(), 'x'); // the list's text changes before the window looks
    EXPECT_TRUE(windowDrain());
    ASSERT_EQ(rec.statuses.size(), 1u);
    EXPECT_EQ(rec.statuses[0].url, "http://h/a.html");
    EXPECT_EQ(rec.statuses[0].counts.itemSize, 7);
    windowDestroy(window);
}
