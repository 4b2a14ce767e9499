// A job's manners towards the servers it visits: robots.txt read once per
// server and obeyed, and the wait between two requests to one server, which
// Stop ends at once; in the classic mode and fetching ahead alike.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/crawl_run.h"
#include "support/files.h"
#include "support/local_servers.h"
#include "support/nginx_server.h"
#include "support/program_run.h"
#include "support/scripted_server.h"
#include "support/test_certs.h"

namespace {

// Without a Content-Length the body ends when the server closes. Each request therefore takes a
// connection of its own, also under -N4, and the tests can read accept times and connection counts
// as requests.
std::string reply(const std::string& status, const std::string& type, const std::string& body) {
    return "HTTP/1.0 " + status + "\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

// The links appear in the order of `refs`, and the tests expect the requests in that order.
std::string pageLinking(const std::vector<std::string>& refs) {
    std::string html;
    for (const std::string& ref : refs)
        html += "<a href=\"" + ref + "\">x</a>\n";
    return reply("200 OK", "text/html", html);
}

// The request lines the server received, in order.
std::vector<std::string> requestLines(const ScriptedServer& server) {
    std::vector<std::string> lines;
    // Keeps what stands before the first line break, such as "GET /a.html HTTP/1.0", so that
    // headers, which differ between the modes, stay out of the comparison.
    for (const std::string& request : server.requests())
        lines.push_back(request.substr(0, request.find("\r\n")));
    return lines;
}

// The shortest time between two connections the server accepted.
std::chrono::milliseconds shortestGap(const ScriptedServer& server) {
    const auto times = server.acceptTimes();
    // With fewer than two connections this maximum is returned and would satisfy any lower bound,
    // so a caller has to check the number of connections first. Gaps are cut to whole
    // milliseconds, so 249.9 counts as 249.
    auto gap = std::chrono::milliseconds::max();
    for (std::size_t i = 1; i < times.size(); ++i)
        gap = std::min(
            gap, std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]));
    return gap;
}

// The classic mode, and fetching ahead over persistent connections: the
// request lines differ only in their protocol.
struct Mode {
    std::uint32_t connections;
    const char* protocol;
};
constexpr Mode MODES[] = {{0, "HTTP/1.0"}, {4, "HTTP/1.1"}};

// Expected lines are written for HTTP/1.0 and translated here: under -N4 "GET /b.html HTTP/1.0"
// becomes "GET /b.html HTTP/1.1". The search runs from the end, where the protocol stands. A line
// without "HTTP/1.0" makes replace throw.
std::string inMode(const Mode& mode, std::string line) {
    line.replace(line.rfind("HTTP/1.0"), 8, mode.protocol);
    return line;
}

// Supplies a directory, settings and a job runner but no server, since the tests need different
// kinds and often a new one for each pass.
class ServerVisits : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir("visits");
        ASSERT_FALSE(root.empty());
        settings.dataPath = root;
        settings.flags = OPT_FOLLOW_LINKS;
        // Wide enough for the lines about robots.txt and refused links, which the tests look for
        // in the job's record.
        settings.logMask = LOG_NORMAL | LOG_INFO | LOG_REPLIES | LOG_DEBUG;
    }
    void TearDown() override { removeTree(root); }

    std::string root;
    Settings settings{};
    JobRunner runner;
};

// The start URL lies under the refused /private/ and is fetched all the same; that exemption must
// not extend to a.html beside it. The request list is compared as a whole, so a second read of
// robots.txt, a refused item or a changed order fails the test in either mode.
TEST_F(ServerVisits, RobotsTxtIsReadOnceAndObeyedForAllButTheStartUrl) {
    struct Case {
        const char* name;
        // More than one entry when robots.txt is redirected. The request for the new address is
        // then listed in `requests`, as only the first robots.txt request is added by the test.
        std::vector<std::string> robots;   // the replies to the robots.txt requests
        std::vector<std::string> requests; // after the first robots.txt request
        std::string line;
        bool refused; // /private/a.html and /b.html
    };
    const std::string rules = "User-agent: other\nDisallow: /\n\n"
                              "User-agent: Quillomat\nDisallow: /private/\nDisallow: /b.html\n";
    const Case cases[] = {
        {"rules of our group",
         {reply("200 OK", "text/plain", rules)},
         {"GET /private/index.html HTTP/1.0", "GET /open.html HTTP/1.0"},
         "Read robots.txt of 'http://127.0.0.1:PORT'.",
         true},
        {"a redirected robots.txt",
         {"HTTP/1.0 301 Moved\r\nLocation: /real/robots.txt\r\n\r\n",
          reply("200 OK", "text/plain", rules)},
         {"GET /real/robots.txt HTTP/1.0", "GET /private/index.html HTTP/1.0",
          "GET /open.html HTTP/1.0"},
         "Read robots.txt of 'http://127.0.0.1:PORT'.",
         true},
        {"no robots.txt: nothing refused",
         {reply("404 Not Found", "text/html", "gone")},
         {"GET /private/index.html HTTP/1.0", "GET /private/a.html HTTP/1.0",
          "GET /open.html HTTP/1.0", "GET /b.html HTTP/1.0"},
         "No robots.txt on 'http://127.0.0.1:PORT': nothing is refused.",
         false},
        {"server error: everything refused but the start URL",
         {reply("500 Internal Server Error", "text/html", "oops")},
         {"GET /private/index.html HTTP/1.0"},
         "Can't read robots.txt of 'http://127.0.0.1:PORT': everything is refused.",
         true},
    };
    settings.web.robots = 1;
    for (const Mode& mode : MODES)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", -N" + std::to_string(mode.connections));
            settings.web.connections = mode.connections;
            ScriptedServer server;
            ASSERT_EQ(server.start(), 0);
            const std::string here = "http://127.0.0.1:" + std::to_string(server.port());
            // Replies are handed out in the order of the connections: those for robots.txt first,
            // then the page, then up to three items. Where links are refused, some item replies
            // stay unused.
            for (const std::string& robots : c.robots)
                server.addReply(robots);
            server.addReply(pageLinking({"a.html", "/open.html", "/b.html"}));
            for (int i = 0; i < 3; ++i)
                server.addReply(reply("200 OK", "text/plain", "item"));
            const JobRecord record = runner.run(settings, here + "/private/index.html");
            std::vector<std::string> expected = {inMode(mode, "GET /robots.txt HTTP/1.0")};
            for (const std::string& request : c.requests)
                expected.push_back(inMode(mode, request));
            EXPECT_EQ(requestLines(server), expected) << joinLines(record.lines);
            std::string line = c.line;
            line.replace(line.find("127.0.0.1:PORT"), 14,
                         "127.0.0.1:" + std::to_string(server.port()));
            EXPECT_TRUE(hasLine(record, line)) << joinLines(record.lines);
            // Compares with the flag instead of expecting the line, so the cases without a refusal
            // also prove that it is absent. The link "a.html" is resolved against the page and
            // becomes /private/a.html.
            EXPECT_EQ(hasLine(record, "* '" + here + "/private/a.html' is refused by robots.txt."),
                      c.refused);
            EXPECT_EQ(hasLine(record, "* '" + here + "/b.html' is refused by robots.txt."),
                      c.refused);
            // Neither stored nor counted.
            struct stat status {};
            EXPECT_NE(stat((root + "/127.0.0.1/robots.txt").c_str(), &status), 0);
            // Redirect targets of robots.txt are listed among the requests but are not pages, so
            // they are taken off: three requests and two robots.txt replies leave 3 - (2 - 1) = 2
            // pages.
            EXPECT_EQ(record.last.pagesRetrieved,
                      static_cast<std::int32_t>(c.requests.size() - (c.robots.size() - 1)));
        }
}

// robots.txt goes the way the items go: here through the proxy, which says
// so in its Via header.
TEST_F(ServerVisits, RobotsTxtIsReadThroughTheProxy) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    LocalServer proxy;
    ASSERT_EQ(proxy.startProxy(ProxyOptions{}), 0) << "tinyproxy did not start";
    settings.flags |= OPT_USE_PROXY;
    settings.proxyHost = "127.0.0.1";
    settings.proxyPort = proxy.port();
    settings.web.robots = 1;
    // Must be the first reply in the script, because robots.txt is asked for before the page.
    server.addReply(reply("200 OK", "text/plain", "User-agent: *\nDisallow: /a.html\n"));
    server.addReply(pageLinking({"a.html"}));
    const JobRecord record = runner.run(settings, server.url("/index.html"));
    const std::vector<std::string> requests = server.requests();
    // robots.txt and the page; the refused a.html adds no third request. Fatal, because the checks
    // below index into the list.
    ASSERT_EQ(requests.size(), 2u) << joinLines(record.lines);
    // A prefix test that leaves the minor version open, since the request the server sees is the
    // one sent on by the proxy.
    EXPECT_EQ(requests[0].rfind("GET /robots.txt HTTP/1.", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("Via: "), std::string::npos) << requests[0];
    EXPECT_TRUE(hasLine(record, "* '" + server.url("/a.html") + "' is refused by robots.txt."));
}

TEST_F(ServerVisits, RobotsTxtOfAnHttpsServerIsReadOverTls) {
    ASSERT_FALSE(testCertDir().empty()) << "openssl could not make the test certificates";
    const std::string site = root + "/site";
    std::filesystem::create_directories(site);
    writeFile(site + "/robots.txt", "User-agent: *\nDisallow: /b.html\n");
    writeFile(site + "/index.html", "<a href=a.html>a</a><a href=b.html>b</a>");
    writeFile(site + "/a.html", "a");
    // The refused file does exist on the server, so its absence from the download comes from the
    // rule and not from a 404.
    writeFile(site + "/b.html", "b");
    NginxTls tls;
    const std::string good = testCertDir() + "/good";
    tls.sites.push_back({"localhost", good + ".pem", good + ".key"});
    NginxServer server;
    ASSERT_EQ(server.start(site, {"127.0.0.1"}, &tls), 0) << "nginx with TLS must start";
    // The site itself lies below root, so the download needs a directory of its own; otherwise the
    // file list at the end would include the served files.
    settings.dataPath = root + "/data";
    // The server's certificate comes from the test CA, which has to be named for the connection to
    // be accepted. The URL says localhost because that is the name the site is set up with.
    settings.web.caFile = testCertDir() + "/ca.pem";
    settings.web.robots = 1;
    const std::string origin = "https://localhost:" + std::to_string(server.port());
    const JobRecord record = runner.run(settings, origin + "/index.html");
    EXPECT_TRUE(hasLine(record, "Read robots.txt of '" + origin + "'.")) << joinLines(record.lines);
    EXPECT_TRUE(hasLine(record, "* '" + origin + "/b.html' is refused by robots.txt."));
    // An exact list: b.html was refused, and robots.txt was read but not stored.
    EXPECT_EQ(filesBelow(root + "/data"),
              (std::vector<std::string>{"localhost/a.html", "localhost/index.html"}));
}

TEST_F(ServerVisits, TheWaitAndTheCrawlDelaySpaceTheRequestsToOneServer) {
    struct Case {
        const char* name;
        std::uint32_t wait;
        std::uint32_t robots;
        // The lower bound for every gap, in milliseconds: the wait as set, or the Crawl-delay of
        // 0.3 seconds turned into 300.
        std::chrono::milliseconds atLeast;
    };
    const Case cases[] = {
        {"the wait", 250, 0, std::chrono::milliseconds(250)},
        {"a Crawl-delay when the wait is 0", 0, 1, std::chrono::milliseconds(300)},
    };
    for (const Mode& mode : MODES)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", -N" + std::to_string(mode.connections));
            ScriptedServer server;
            ASSERT_EQ(server.start(), 0);
            settings.web.connections = mode.connections;
            // Both values are set in each pass, since the settings live on from one pass to the
            // next and an old wait would hide a missing Crawl-delay.
            settings.web.wait = c.wait;
            settings.web.robots = c.robots;
            // Scripted only when robots.txt is asked for; otherwise the start page would receive
            // this text and yield no links.
            if (c.robots != 0)
                server.addReply(reply("200 OK", "text/plain", "User-agent: *\nCrawl-delay: 0.3\n"));
            server.addReply(pageLinking({"a.html", "b.html"}));
            server.addReply(reply("200 OK", "text/plain", "a"));
            server.addReply(reply("200 OK", "text/plain", "b"));
            const JobRecord record = runner.run(settings, server.url("/index.html"));
            // The page and two items, and robots.txt where it is read. The check has to come
            // before shortestGap, which returns a huge value for fewer than two connections. With
            // robots.txt, the gap between it and the page is held to the delay too.
            ASSERT_EQ(server.acceptTimes().size(), c.robots != 0 ? 4u : 3u)
                << joinLines(record.lines);
            EXPECT_GE(shortestGap(server), c.atLeast);
        }
}

// Stop is pressed once the second item has begun, that is while its wait
// runs; without a wait that Stop can end, the run would take ten minutes.
// Fetching ahead, an item's lines come when it is done: its wait begins as
// soon as the page before it has been scanned.
TEST_F(ServerVisits, StopEndsALongWaitAtOnce) {
    for (const Mode& mode : MODES) {
        SCOPED_TRACE(mode.connections);
        ScriptedServer server;
        ASSERT_EQ(server.start(), 0);
        server.addReply(pageLinking({"a.html"}));
        // Not expected to be used: it is there so that a wait that failed to hold would show as a
        // second connection and a normal download.
        server.addReply(reply("200 OK", "text/plain", "a"));
        ProgramRun run;
        run.workDir = root;
        run.args = {"-N" + std::to_string(mode.connections), "-W" + std::to_string(WEB_WAIT_MAX),
                    "-T" + root + "/data", server.url("/index.html")};
        run.interruptWhenOutputHas =
            mode.connections == 0 ? "Trying '" + server.url("/a.html") + "'..."
                                  : "Scanning '" + server.url("/index.html") + "' for links...";
        const ProgramResult result = runProgram(run);
        EXPECT_EQ(result.exitCode, 0) << result.out;
        // The start page alone. The linked item was still waiting for its turn when Stop came, so
        // it did not get as far as a connection.
        EXPECT_EQ(server.connectionsAccepted(), 1u);
        EXPECT_NE(result.out.find("Done."), std::string::npos) << result.out;
    }
}

} // namespace
