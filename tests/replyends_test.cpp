// Servers that bend HTTP, met by a job in either mode: chunked replies to
// the HTTP/1.0 request, bodies that end at their length on a connection the
// server keeps open, a server that refuses HTTP/1.0, and replies that end
// nowhere sensible. A reply that fails never replaces the earlier copy.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "crawl/job.h"
#include "tests/support/crawl_run.h"
#include "tests/support/files.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_job.h"

namespace {

const std::string PAGE_BODY = "<a href=\"a.txt\">a</a>\n";
// The page in two chunks, as a server that chunks whatever it is asked sends it.
const std::string CHUNKED_PAGE = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n"
                                 "c\r\n<a href=\"a.t\r\n"
                                 "a\r\nxt\">a</a>\n\r\n0\r\n\r\n";
const std::string A_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\naaa";

class ReplyEnds : public ::testing::Test {
  protected:
    void SetUp() override {
        dataDir = makeTempDir("replyends");
        ASSERT_FALSE(dataDir.empty());
        settings.dataPath = dataDir;
        settings.logMask = LOG_NORMAL | LOG_INFO;
        settings.flags = OPT_FOLLOW_LINKS;
        settings.web.connections = 0;
        ASSERT_EQ(server.start(), 0);
    }
    void TearDown() override {
        server.stop();
        removeTree(dataDir);
    }

    std::string stored(const std::string& name) const {
        const std::string path = dataDir + "/127.0.0.1/dir/" + name;
        return fileExists(path) ? readFile(path) : "(none)";
    }
    JobRecord run() { return runner.run(settings, server.url("/dir/page.html")); }

    Settings settings{};
    std::string dataDir;
    ScriptedServer server;
    JobRunner runner;
};

TEST_F(ReplyEnds, ChunkedReplyToTheClassicRequestIsDecodedAndACutOneKeepsTheCopy) {
    server.addReply(CHUNKED_PAGE);
    server.addReply(A_REPLY);
    JobRecord record = run();
    EXPECT_EQ(stored("page.html"), PAGE_BODY) << joinLines(record.lines);
    EXPECT_EQ(stored("a.txt"), "aaa");

    ScriptedConnection cut;
    cut.reply = CHUNKED_PAGE.substr(0, CHUNKED_PAGE.find("a\r\nxt"));
    server.add(cut);
    record = run();
    EXPECT_TRUE(hasLine(record, "Server sent a broken chunked body!")) << joinLines(record.lines);
    EXPECT_EQ(stored("page.html"), PAGE_BODY);
}

// The server keeps the connection open after a reply with a length: the
// classic mode takes the length's bytes and goes on at once, without the
// bytes that follow and without waiting for a close that never comes.
TEST_F(ReplyEnds, ClassicModeEndsTheBodyAtItsLength) {
    settings.web.timeout = 100;
    ScriptedConnection open;
    open.reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                 std::to_string(PAGE_BODY.size()) + "\r\n\r\n" + PAGE_BODY + "trailing junk";
    open.end = ScriptEnd::Stall;
    server.add(open);
    server.addReply(A_REPLY);
    const auto started = std::chrono::steady_clock::now();
    const JobRecord record = run();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
    EXPECT_EQ(stored("page.html"), PAGE_BODY) << joinLines(record.lines);
    EXPECT_EQ(stored("a.txt"), "aaa");
}

TEST_F(ReplyEnds, ServerThatRefusesHttp10IsAskedOnceInHttp11) {
    server.addReply("HTTP/1.1 505 HTTP Version Not Supported\r\nContent-Length: 0\r\n\r\n");
    server.addReply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    server.addReply("HTTP/1.1 505 HTTP Version Not Supported\r\nContent-Length: 0\r\n\r\n");
    server.addReply("HTTP/1.1 505 HTTP Version Not Supported\r\nContent-Length: 0\r\n\r\n");
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    const std::string rest = "User-Agent: KLV-Quillomat/0.99.1 (OS/2)\r\nAccept: */*\r\n";

    JobRecord record = runner.run(settings, server.url("/dir/ok"));
    EXPECT_EQ(stored("ok"), "ok") << joinLines(record.lines);
    EXPECT_TRUE(hasLine(record, "Server refuses HTTP/1.0, asking again in HTTP/1.1..."));
    // Refused again: the reply is final, there is no third attempt.
    record = runner.run(settings, server.url("/dir/no"));
    EXPECT_EQ(stored("no"), "(none)");
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{
                  "GET /dir/ok HTTP/1.0\r\n" + host + rest + "\r\n",
                  "GET /dir/ok HTTP/1.1\r\n" + host + rest + "Connection: close\r\n\r\n",
                  "GET /dir/no HTTP/1.0\r\n" + host + rest + "\r\n",
                  "GET /dir/no HTTP/1.1\r\n" + host + rest + "Connection: close\r\n\r\n"}));
}

// Each reply fails its item with one line, and the copy of the run before
// stays as it was; in the classic mode and over a persistent connection.
TEST_F(ReplyEnds, RepliesThatFrameNoBodyFailTheItemAndKeepTheCopy) {
    settings.web.timeout = 1;
    settings.web.retries = 0;
    struct Row {
        const char* name;
        ScriptedConnection reply;
        std::string line;
    };
    ScriptedConnection dripped;
    dripped.reply = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew";
    dripped.drip = std::chrono::milliseconds(300);
    const Row rows[] = {
        {"two lengths that differ",
         {.reply = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nnew"},
         "Server '127.0.0.1' sent an invalid or conflicting Content-Length, skipping"},
        {"a negative length",
         {.reply = "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nnew"},
         "Server '127.0.0.1' sent an invalid or conflicting Content-Length, skipping"},
        {"no reply at all",
         {.reply = ""},
         "Server '127.0.0.1' closed the connection without a reply!"},
        {"a header dripped a byte at a time", dripped,
         "Header from '127.0.0.1' did not come within 1 s, skipping"},
    };
    for (const std::uint32_t connections : {0u, 1u}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", connections " + std::to_string(connections));
            settings.web.connections = connections;
            std::filesystem::create_directories(dataDir + "/127.0.0.1/dir");
            writeFile(dataDir + "/127.0.0.1/dir/item", "old");
            server.add(row.reply);
            const JobRecord record = runner.run(settings, server.url("/dir/item"));
            EXPECT_EQ(countLines(record, row.line), 1) << joinLines(record.lines);
            EXPECT_EQ(stored("item"), "old");
        }
    }
}

} // namespace
