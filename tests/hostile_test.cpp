// Servers that misbehave on purpose: bodies and silences without end, huge or
// endless headers, resets, redirect loops and chains, and names made to climb
// out of the data directory. Whatever they do, the job goes on with its next
// URL, says in the log what happened, and writes nothing outside the data
// directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/crawl_run.h"
#include "support/files.h"
#include "support/program_run.h"
#include "support/scripted_server.h"

namespace {

using namespace std::string_literals;

const std::string ABORTED = "Error receiving data: Software caused connection abort!";

std::string okReply(const std::string& body, const std::string& type = "text/plain") {
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

std::string redirectReply(const std::string& location) {
    return "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\n\r\n";
}

std::string pageLinking(const std::vector<std::string>& refs) {
    std::string html = "<html><body>";
    for (const std::string& ref : refs)
        html += "<a href=\"" + ref + "\">x</a>\n";
    return okReply(html + "</body></html>", "text/html");
}

class Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir("hostile");
        ASSERT_FALSE(root.empty());
        data = root + "/data";
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        settings.dataPath = data;
        settings.flags = OPT_FOLLOW_LINKS;
        settings.logMask = LOG_NORMAL | LOG_INFO | LOG_REPLIES | LOG_DEBUG;
        // The classic mode: the scripted replies go to the items one by one, in order.
        settings.web.connections = 0;
        escape = "quill-escape-" + std::to_string(getpid());
        ASSERT_EQ(server.start(), 0);
    }
    void TearDown() override {
        server.stop();
        // The data directory is the only thing a run may have written to.
        std::vector<std::string> outside;
        for (const std::string& file : filesBelow(root)) {
            if (file.rfind("data/", 0) != 0)
                outside.push_back(file);
        }
        EXPECT_TRUE(outside.empty()) << joinLines(outside);
        // Nor anything that local path mapping cannot have named, such as a
        // temporary file left behind.
        for (const std::string& file : filesBelow(data))
            EXPECT_EQ(file.find_first_of("<>\"|+?*&"), std::string::npos) << file;
        for (std::filesystem::path dir = data; dir != dir.root_path(); dir = dir.parent_path()) {
            EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / escape))
                << "escaped to " << (dir.parent_path() / escape);
        }
        removeTree(root);
    }

    // The start page links to `hostile`, then to a well-behaved item, so the
    // job must get past the first to reach the second.
    JobRecord runPastHostileItem(ScriptedServer& peer, const ScriptedConnection& hostile) {
        peer.addReply(pageLinking({"hostile", "next.txt"}));
        peer.add(hostile);
        peer.addReply(okReply("next"));
        return runner.run(settings, peer.url("/dir/index.html"));
    }
    bool nextFetched() const { return readFile(data + "/127.0.0.1/dir/next.txt") == "next"; }

    std::string root;
    std::string data;
    std::string escape;
    Settings settings{};
    ScriptedServer server;
    JobRunner runner;
};

// A body that never ends and a server that never answers: the size limit,
// Skip or Stop end the item; after Skip and the limit the job goes on.
TEST_F(Hostile, EndlessBodyAndSilentServerEndOnlyByLimitSkipOrStop) {
    enum Press { NONE, SKIP, STOP };
    const std::string endless =
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + std::string(4 << 20, 'e');
    struct Row {
        const char* name;
        std::string reply;
        bool readRequest;
        bool limit;
        Press press;
        std::string message;
        bool goesOn;
    };
    const Row rows[] = {
        {"endless body, size limit", endless, true, true, NONE,
         "Max size reached, stopping download", true},
        {"endless body, skip", endless, true, false, SKIP, ABORTED, true},
        {"endless body, stop", endless, true, false, STOP, ABORTED, false},
        {"no answer, skip", "", true, false, SKIP, ABORTED, true},
        {"no answer, stop", "", true, false, STOP, ABORTED, false},
        {"request never read, skip", "", false, false, SKIP, ABORTED, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer local;
        ASSERT_EQ(local.start(), 0);
        removeTree(data + "/127.0.0.1");
        settings.flags = OPT_FOLLOW_LINKS | (row.limit ? OPT_MAX_SIZE : 0);
        settings.maxSize = 10000;
        ScriptedConnection hostile;
        hostile.reply = row.reply;
        hostile.readRequest = row.readRequest;
        hostile.end = ScriptEnd::Stall;
        std::thread presser([&] {
            if (row.press == NONE)
                return;
            // The hostile item is the second connection; give the worker
            // time to block in it (an earlier press works as well).
            local.waitForConnections(2);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (row.press == SKIP)
                runner.pressSkip();
            else
                runner.pressStop();
        });
        JobRecord record = runPastHostileItem(local, hostile);
        presser.join();

        EXPECT_TRUE(hasLine(record, row.message)) << joinLines(record.lines);
        EXPECT_EQ(nextFetched(), row.goesOn) << joinLines(record.lines);
        EXPECT_EQ(record.lines.back(), "Done.");
        const std::string stored = data + "/127.0.0.1/dir/hostile";
        EXPECT_FALSE(std::filesystem::exists(stored)) << "a cut body is never the item's copy";
        EXPECT_EQ(record.last.pagesRetrieved, row.goesOn ? 2 : 1)
            << "a cut item is never counted as retrieved";
    }
}

// A header of up to 64 KiB in lines of up to 16 KiB is read whatever its
// lines, NUL bytes inside them included, and the item is stored; a longer
// one (one huge line, a million small ones) ends the item with one line, and
// nothing is stored.
TEST_F(Hostile, HugeAndEndlessHeadersEndAtTheHeaderBound) {
    std::string millionLines;
    millionLines.reserve(6 << 20);
    for (int i = 0; i < 1000000; ++i)
        millionLines += "X: y\r\n";
    std::string cookies;
    for (int i = 0; i < 600; ++i)
        cookies += "Set-Cookie: c" + std::to_string(i) + "=" + std::string(80, 'v') + "\r\n";
    const std::string longLine(100 * 1024, 'h');
    const std::string tooLarge = "Header from '127.0.0.1' is larger than 65536 bytes, skipping";
    const std::string tooLong = "Header line from '127.0.0.1' is longer than 16384 bytes, skipping";
    struct Row {
        const char* name;
        std::string reply;
        std::optional<std::string> body; // none: the item fails with `failure`
        std::string failure = "";
    };
    const Row rows[] = {
        {"600 Set-Cookie lines", "HTTP/1.0 200 OK\r\n" + cookies + "\r\nbody", "body"},
        {"a header line of 16 KiB",
         "HTTP/1.0 200 OK\r\nX-Long: " + std::string(16 * 1024 - 8, 'h') +
             "\r\nContent-Type: text/plain\r\n\r\nbody",
         "body"},
        {"a header line past 16 KiB",
         "HTTP/1.0 200 OK\r\nX-Long: " + std::string(16 * 1024 - 7, 'h') +
             "\r\nContent-Type: text/plain\r\n\r\nbody",
         std::nullopt, tooLong},
        {"100 KB header line",
         "HTTP/1.0 200 OK\r\nX-Long: " + longLine + "\r\nContent-Type: text/plain\r\n\r\nbody",
         std::nullopt, tooLong},
        {"100 KB status line", "HTTP/1.0 200 " + longLine + "\r\n\r\nbody", std::nullopt, tooLong},
        {"a million header lines", "HTTP/1.0 200 OK\r\n" + millionLines + "\r\nbody", std::nullopt,
         tooLarge},
        // A NUL byte ends a line like a line feed: the line end after the
        // Location's NUL is the empty line that ends the header.
        {"NUL bytes in header lines",
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain\0<a href=x>\r\nLocation: \0\r\nbo\0dy"s,
         "bo\0dy"s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        removeTree(data + "/127.0.0.1");
        ScriptedConnection hostile;
        hostile.reply = row.reply;
        // Only errors and the steps: a million header lines in the window
        // would test the window, not the reader.
        settings.logMask = LOG_NORMAL | LOG_INFO;
        JobRecord record = runPastHostileItem(server, hostile);
        const std::string stored = data + "/127.0.0.1/dir/hostile";
        if (row.body) {
            EXPECT_EQ(readFile(stored), *row.body);
            EXPECT_TRUE(hasLine(record, std::to_string(row.body->size()) + " Bytes received."))
                << joinLines(record.lines);
            EXPECT_FALSE(hasLine(record, tooLarge));
            EXPECT_FALSE(hasLine(record, tooLong));
        } else {
            EXPECT_FALSE(std::filesystem::exists(stored));
            EXPECT_EQ(countLines(record, row.failure), 1) << joinLines(record.lines);
        }
        EXPECT_TRUE(nextFetched()) << joinLines(record.lines);
    }
}

TEST_F(Hostile, ResetInTheMiddleOfABodyFailsTheItemAndKeepsThePartApart) {
    ScriptedConnection hostile;
    hostile.reply = "HTTP/1.0 200 OK\r\nContent-Length: 200000\r\n\r\n" + std::string(100000, 'r');
    hostile.end = ScriptEnd::Reset;
    // One attempt: what a reset leaves behind, not how it is retried.
    settings.web.retries = 0;
    JobRecord record = runPastHostileItem(server, hostile);

    EXPECT_TRUE(hasLine(record, "Error receiving data: Connection reset by peer!"))
        << joinLines(record.lines);
    EXPECT_FALSE(hasText(record, "Liar!")) << "a failed item is not judged by its size";
    EXPECT_TRUE(nextFetched());
    EXPECT_EQ(record.last.pagesRetrieved, 2) << "the cut item is not counted";
    EXPECT_FALSE(std::filesystem::exists(data + "/127.0.0.1/dir/hostile"));
    const std::vector<std::string> kept = filesBelow(data + "/.quillomat/bodies");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_LE(std::filesystem::file_size(data + "/.quillomat/bodies/" + kept[0]), 100000u);
}

// A chain is followed for 20 redirects from the URL that started it, and ends
// there with one line.
TEST_F(Hostile, RedirectLoopsAndLongChainsEndWithEveryUrlFetchedOnce) {
    struct Row {
        const char* name;
        int chain; // redirects before a reply with a body; -1: a loop of two
    };
    const Row rows[] = {
        {"to itself", 0}, {"loop of two", -1}, {"chain of 20", 20}, {"chain of 500", 500}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer local;
        ASSERT_EQ(local.start(), 0);
        removeTree(data + "/127.0.0.1");
        std::string start = local.url("/r0");
        int connections = 0;
        if (row.chain == 0) {
            local.addReply(redirectReply(start));
            connections = 1;
        } else if (row.chain < 0) {
            local.addReply(redirectReply(local.url("/r1")));
            local.addReply(redirectReply(start));
            connections = 2;
        } else {
            for (int i = 0; i < row.chain; ++i)
                local.addReply(redirectReply(local.url("/r" + std::to_string(i + 1))));
            local.addReply(okReply("end"));
            connections = std::min(row.chain, 20) + 1;
        }
        settings.logMask = LOG_NORMAL | LOG_INFO;
        JobRecord record = runner.run(settings, start);

        EXPECT_EQ(local.connectionsAccepted(), static_cast<std::size_t>(connections));
        EXPECT_EQ(record.last.pagesTried, connections);
        EXPECT_EQ(record.lines.back(), "Done.");
        const std::string bound =
            "Redirected more than 20 times, not following '" + local.url("/r21") + "'!";
        EXPECT_EQ(countLines(record, bound), row.chain > 20 ? 1 : 0) << joinLines(record.lines);
        if (row.chain > 0 && row.chain <= 20) {
            EXPECT_EQ(readFile(data + "/127.0.0.1/r" + std::to_string(row.chain)), "end");
            EXPECT_TRUE(hasLine(record, "Redirected to '" +
                                            local.url("/r" + std::to_string(row.chain)) + "'."));
        }
    }
}

// Locations that climb with "..", hold NUL bytes or control characters:
// what is fetched is stored inside the data directory. A location is followed
// in its normal form: its ".." stop at the server's root, as a browser's do.
TEST_F(Hostile, HostileLocationsAreStoredInsideTheDataDirectory) {
    struct Row {
        const char* name;
        std::string header;     // the Location line, as sent
        std::string redirected; // the URL it names
        std::string fetched;    // the URL then tried
        std::string stored;     // where its body lands, below the data directory
    };
    const std::string base = server.url("");
    const Row rows[] = {
        {"dot segments", "Location: " + base + "/../../../../" + escape + "/passwd",
         base + "/../../../../" + escape + "/passwd", base + "/" + escape + "/passwd",
         "127.0.0.1/" + escape + "/passwd"},
        {"dots only", "Location: " + base + "/./..", base + "/./..", base + "/",
         "127.0.0.1/index.html"},
        {"NUL byte", std::string("Location: ") + base + "/nul" + '\0' + "/../../x", base + "/nul",
         base + "/nul", "127.0.0.1/nul"},
        {"control characters", "Location: " + base + "/c\x01\x1b[2J\x7f/..\t..",
         base + "/c\x01\x1b[2J\x7f/..\t..", base + "/c\x01\x1b[2J\x7f/..\t..",
         "127.0.0.1/c\x01\x1b[2J\x7f/..\t.."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        removeTree(data + "/127.0.0.1");
        server.addReply("HTTP/1.0 301 Moved\r\n" + row.header + "\r\n\r\n");
        server.addReply(okReply("landed"));
        JobRecord record = runner.run(settings, server.url("/start"));
        EXPECT_TRUE(hasLine(record, "Redirected to '" + row.redirected + "'."))
            << joinLines(record.lines);
        EXPECT_TRUE(hasLine(record, "Trying '" + row.fetched + "'..."));
        EXPECT_EQ(readFile(data + "/" + row.stored), "landed") << joinLines(filesBelow(data));
    }
}

TEST_F(Hostile, LinksThatClimbStayOnTheHostAndInsideTheDataDirectory) {
    const std::vector<std::string> refs = {
        "../../../../../../../../" + escape + "/passwd",
        "/../../../../" + escape + "/p2",
        "sub/../../../../../../../" + escape + "/p3",
        "..\\..\\..\\..\\" + escape + "\\p4",
        "http:../../../" + escape + "/p5",
    };
    server.addReply(pageLinking(refs));
    for (std::size_t i = 0; i < refs.size(); ++i)
        server.addReply(okReply("item " + std::to_string(i)));
    JobRecord record = runner.run(settings, server.url("/a/b/index.html"));

    // "http:" without "//" names no host: nothing to fetch.
    EXPECT_EQ(record.last.pagesRetrieved, static_cast<int>(refs.size())) << joinLines(record.lines);
    // A backslash is an ordinary character: "..\\" is no segment.
    std::vector<std::string> expected = {
        "127.0.0.1/" + escape + "/passwd", "127.0.0.1/" + escape + "/p2",
        "127.0.0.1/" + escape + "/p3",     "127.0.0.1/a/b/..\\..\\..\\..\\" + escape + "\\p4",
        "127.0.0.1/a/b/index.html",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesBelow(data), expected);
}

// Host names that are path segments of their own, reached through a proxy
// (which is the only way to get a reply for them).
TEST_F(Hostile, HostsNamedLikeDirectorySegmentsGetSafeFolders) {
    struct Row {
        const char* url;
        const char* stored;
    };
    const Row rows[] = {
        {"http://../x.html", "%2E%2E/x.html"},
        {"http://./y", "%2E/y"},
        {"http://..:8080/../z", "%2E%2E/z"},
        {"http://:80/empty", "_/empty"},
    };
    settings.flags |= OPT_USE_PROXY;
    settings.proxyHost = "127.0.0.1";
    settings.proxyPort = server.port();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        server.addReply(okReply("via proxy"));
        JobRecord record = runner.run(settings, row.url);
        EXPECT_EQ(readFile(data + "/" + row.stored), "via proxy") << joinLines(record.lines);
    }
}

// The program itself, given a list of hostile start URLs: it runs them all,
// says what happened to each, ends by itself, and writes only its data tree.
TEST(HostileProgram, BatchOfHostileUrlsRunsToTheEndAndStaysInTheDataDirectory) {
    std::string work = makeTempDir("hostileprog");
    ASSERT_FALSE(work.empty());
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    const std::string base = server.url("");
    server.addReply(redirectReply(base + "/../../../../quill-escape/a"));
    server.addReply(okReply("a"));
    ScriptedConnection reset;
    reset.reply = "HTTP/1.0 200 OK\r\nContent-Length: 9000\r\n\r\n" + std::string(3000, 'b');
    reset.end = ScriptEnd::Reset;
    server.add(reset);
    server.addReply("HTTP/1.0 200 OK\r\nX: " + std::string(100000, 'x') + "\r\n\r\nc");
    server.addReply("garbage instead of a status line\r\n\r\n");
    server.addReply(okReply("<a href=\"../../../../../quill-escape/d\">d</a>", "text/html"));
    server.addReply(okReply("d"));
    writeFile(work + "/list.txt", base + "/redirect\n" + base + "/reset\n" + base + "/long\n" +
                                      base + "/garbage\n" + base + "/page.html\n" +
                                      "http://../not-reachable\n");
    ProgramRun run;
    run.workDir = work;
    run.args = {"-Y0", "-Tdata", "@list.txt"};
    ProgramResult result = runProgram(run);

    EXPECT_EQ(result.exitCode, 3) << "start URLs failed\n" << result.err;
    std::vector<std::string> messages = programMessages(result.out);
    JobRecord record;
    record.lines = messages;
    for (const char* line :
         {"Error receiving data: Connection reset by peer!",
          "Header line from '127.0.0.1' is longer than 16384 bytes, skipping",
          "Shut her down, Scotty, she's sucking mud again!", "1 Bytes received."}) {
        EXPECT_TRUE(hasLine(record, line)) << line << "\n" << result.out;
    }
    EXPECT_EQ(countLines(record, "Done."), 6) << result.out;
    // The journal and the change reports of the jobs after the first are
    // the run's own files in the data directory. The reset body is kept
    // apart in it, never under its item's name.
    std::vector<std::string> files = filesBelow(work);
    ASSERT_GE(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("data/.quillomat/bodies/body.", 0), 0u) << files[0];
    files.erase(files.begin());
    std::vector<std::string> expected = {
        "data/.quillomat/journal.db",
        "data/127.0.0.1/page.html",
        "data/127.0.0.1/quill-escape/a",
        "data/127.0.0.1/quill-escape/d",
        "list.txt",
    };
    const auto reports = std::remove_if(files.begin(), files.end(), [](const std::string& file) {
        return file.starts_with("data/.quillomat/changes-");
    });
    EXPECT_EQ(files.end() - reports, 5) << "one for each job after the first";
    files.erase(reports, files.end());
    EXPECT_EQ(files, expected);
    server.stop();
    removeTree(work);
}

} // namespace
