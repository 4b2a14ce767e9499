// Which requests carry Basic credentials, seen from two python3 servers on
// two ports of one host that write down the head of every request they get.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/connection.h"
#include "tests/support/crawl_run.h"
#include "tests/support/files.h"
#include "tests/support/local_servers.h"

namespace fs = std::filesystem;

namespace {

// One request's head as the server wrote it: its request line and headers.
std::vector<std::string> requestHeads(const LocalServer& server) {
    const std::string log = fs::exists(server.headsPath()) ? readFile(server.headsPath()) : "";
    std::vector<std::string> heads;
    std::size_t start = 0;
    for (std::size_t end = log.find("\n\n"); end != std::string::npos;
         start = end + 2, end = log.find("\n\n", start)) {
        heads.push_back(log.substr(start, end + 1 - start));
    }
    return heads;
}

// The head of the request for `path`; empty when none came.
std::string headFor(const LocalServer& server, const std::string& path) {
    for (const std::string& head : requestHeads(server)) {
        if (head.starts_with("GET " + path + " "))
            return head;
    }
    return {};
}

std::string authorization(const std::string& user, const std::string& password) {
    return "Authorization: Basic " + basicToken(user, password) + "\n";
}

class Credentials : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir("quill-creds-");
        ASSERT_FALSE(root.empty());
        fs::create_directories(root + "/a/dir/sub");
        fs::create_directories(root + "/b");
        ASSERT_EQ(other.startRedirectServer(root + "/b", {}), 0);
        otherUrl = "http://127.0.0.1:" + std::to_string(other.port());
        ASSERT_EQ(server.startRedirectServer(root + "/a", {{"/away", otherUrl + "/moved.html"}}),
                  0);
        serverUrl = "http://127.0.0.1:" + std::to_string(server.port());
        for (const char* page :
             {"/b/b.html", "/b/moved.html", "/b/evil.html", "/a/top.html", "/a/dir/sub/page.html"})
            writeFile(root + page, "<P>page</P>\n");
        settings.logMask = LOG_NORMAL | LOG_INFO | LOG_REPLIES | LOG_DEBUG;
        settings.logPath = root + "/quill.log";
        settings.flags = OPT_FOLLOW_LINKS | SCOPE_ALL;
        settings.maxDepth = 0;
    }
    void TearDown() override {
        server.stop();
        other.stop();
        freeServerList(settings);
        removeTree(root);
    }

    JobRecord run(const std::string& url) {
        settings.dataPath = root + "/data" + std::to_string(++runs);
        return runner.run(settings, url);
    }

    std::string root, serverUrl, otherUrl;
    LocalServer server, other;
    Settings settings{};
    JobRunner runner;
    int runs = 0;
};

TEST_F(Credentials, AServerEntryGoesToItsOwnPortAloneAlsoAfterARedirect) {
    writeFile(root + "/a/index.html", "<A HREF=\"" + otherUrl + "/b.html\">b</A>\n");
    auto* entry = new ServerEntry{};
    entry->baseUrl = serverUrl + "/";
    entry->user = "alice";
    entry->password = "secret";
    settings.servers = entry;

    run(serverUrl + "/index.html");
    run(serverUrl + "/away");
    for (const char* path : {"/index.html", "/away"}) {
        SCOPED_TRACE(path);
        EXPECT_NE(headFor(server, path).find(authorization("alice", "secret")), std::string::npos)
            << headFor(server, path);
    }
    ASSERT_NE(headFor(other, "/b.html"), "") << "the link to the other port was not followed";
    ASSERT_NE(headFor(other, "/moved.html"), "") << "the redirect was not followed";
    for (const std::string& head : requestHeads(other))
        EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
}

// The start URL's userinfo logs in to its directory; a page's never counts,
// and no line, file name or log shows either.
TEST_F(Credentials, TheStartUrlsUserinfoLogsInToItsDirectoryAndIsShownNowhere) {
    writeFile(root + "/a/dir/index.html",
              "<A HREF=\"sub/page.html\">in</A> <A HREF=\"../top.html\">above</A>\n"
              "<A HREF=\"http://eve:stolen@127.0.0.1:" +
                  std::to_string(other.port()) + "/evil.html\">theirs</A>\n");
    const JobRecord record =
        run("http://bob:p%40ss@127.0.0.1:" + std::to_string(server.port()) + "/dir/index.html");
    const std::string bob = authorization("bob", "p@ss");
    for (const char* path : {"/dir/index.html", "/dir/sub/page.html"}) {
        SCOPED_TRACE(path);
        EXPECT_NE(headFor(server, path).find(bob), std::string::npos) << headFor(server, path);
    }
    ASSERT_NE(headFor(server, "/top.html"), "");
    EXPECT_EQ(headFor(server, "/top.html").find("Authorization"), std::string::npos);
    ASSERT_NE(headFor(other, "/evil.html"), "") << joinLines(record.lines);
    EXPECT_EQ(headFor(other, "/evil.html").find("Authorization"), std::string::npos);

    const std::string log = readFile(*settings.logPath);
    std::vector<std::string> shown = filesBelow(*settings.dataPath);
    shown.insert(shown.end(), record.lines.begin(), record.lines.end());
    shown.push_back(log);
    for (const std::string& text : shown) {
        for (const char* secret : {"bob", "p%40ss", "p@ss", "eve:", "stolen"})
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
    EXPECT_NE(log.find(serverUrl + "/dir/index.html"), std::string::npos) << log;
}

} // namespace
