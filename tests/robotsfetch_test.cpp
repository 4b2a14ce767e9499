// Reading a server's robots.txt: what each kind of reply makes of it, and its
// body, framed as any reply's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "crawl/robots.h"
#include "crawl/robotsfetch.h"
#include "tests/support/encoders.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_job.h"

namespace {

const std::string RULES = "User-agent: *\nDisallow: /private/\n";

struct Fetched {
    RobotsOutcome outcome;
    std::string text;
    std::vector<std::string> messages;
};

// fetchRobotsText against a server that plays `reply` and closes; with
// `connections` as -N gives it (0: the classic mode).
Fetched fetchFrom(const std::string& reply, std::uint32_t connections) {
    ScriptedServer server;
    EXPECT_EQ(server.start(), 0);
    server.addReply(reply);
    TestJob net;
    net.settings.web.connections = connections;
    Fetched fetched{};
    fetched.outcome = fetchRobotsText(
        &net.job.fetch, "http://127.0.0.1:" + std::to_string(server.port()), fetched.text);
    fetched.messages = net.messages();
    return fetched;
}

TEST(FetchRobotsText, TheReplyHeaderDecidesTheOutcome) {
    const struct {
        const char* name;
        std::string reply;
        std::uint32_t connections;
        RobotsOutcome outcome;
        std::string text;
    } cases[] = {
        {"a 200 reply", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + RULES, 0,
         ROBOTS_READ, RULES},
        {"a 2xx reply other than 200", "HTTP/1.1 203 Non-Authoritative\r\n\r\n" + RULES, 1,
         ROBOTS_READ, RULES},
        {"a 404 reply", "HTTP/1.0 404 Not Found\r\n\r\ngone", 0, ROBOTS_MISSING, ""},
        {"a redirect that leads nowhere", "HTTP/1.0 302 Found\r\n\r\n", 0, ROBOTS_MISSING, ""},
        {"a 503 reply", "HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy", 1, ROBOTS_UNREACHABLE,
         ""},
        {"the data ends inside the header", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", 0,
         ROBOTS_UNREACHABLE, ""},
        {"an empty first line", "\r\nHTTP/1.0 200 OK\r\n\r\n" + RULES, 0, ROBOTS_UNREACHABLE, ""},
        {"a status line without a code", "HTTP/1.0 OK\r\n\r\n" + RULES, 0, ROBOTS_UNREACHABLE, ""},
        {"no status line", RULES, 0, ROBOTS_UNREACHABLE, ""},
        {"another protocol version", "HTTP/2 200\r\n\r\n" + RULES, 1, ROBOTS_UNREACHABLE, ""},
        {"a header past 64 KiB", "HTTP/1.0 200 OK\r\nX: " + std::string(70000, 'x') + "\r\n\r\n", 0,
         ROBOTS_UNREACHABLE, ""},
        // Decoded from its content coding, which the persistent mode asks for.
        {"a gzip-coded reply",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + encodeWith(Encoder::Gzip, RULES), 1,
         ROBOTS_READ, RULES},
        {"a br-coded reply to the classic mode",
         "HTTP/1.0 200 OK\r\nContent-Encoding: br\r\n\r\n" + encodeWith(Encoder::Brotli, RULES), 0,
         ROBOTS_READ, RULES},
        {"a coded reply that cannot be decoded",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + RULES, 1, ROBOTS_READ, ""},
        {"an unknown coding", "HTTP/1.1 200 OK\r\nContent-Encoding: compress\r\n\r\n" + RULES, 1,
         ROBOTS_READ, ""},
        {"an interim reply first",
         "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 34\r\n\r\n" + RULES, 0,
         ROBOTS_READ, RULES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fetched fetched = fetchFrom(c.reply, c.connections);
        EXPECT_EQ(fetched.outcome, c.outcome);
        EXPECT_EQ(fetched.text, c.text);
        // The reader of robots.txt logs none of the lines it reads.
        for (const std::string& message : fetched.messages)
            EXPECT_EQ(message.find("HTTP/"), std::string::npos) << message;
    }
}

// The robots.txt body ends where its framing says, in the classic mode as
// under -N: a server that keeps the connection open costs no time-out, and
// the text holds at most ROBOTS_MAX_BYTES.
TEST(FetchRobotsText, BodyEndsByItsFramingInEitherMode) {
    const std::string beyond = RULES + std::string(ROBOTS_MAX_BYTES, '#');
    const std::string chunks = "22\r\n" + RULES + "\r\n0\r\n\r\n";
    const struct {
        const char* name;
        std::string framing;
        std::string body;
        std::string text;
    } cases[] = {
        {"a Content-Length shorter than the body", "Content-Length: 10\r\n", RULES,
         RULES.substr(0, 10)},
        {"the chunked coding", "Transfer-Encoding: chunked\r\n", chunks, RULES},
        {"more than the limit, to the close", "", beyond, beyond.substr(0, ROBOTS_MAX_BYTES)},
    };
    for (const std::uint32_t connections : {0u, 1u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (connections == 0 ? ", classic mode" : ", -N1"));
            const Fetched fetched =
                fetchFrom("HTTP/1.1 200 OK\r\n" + c.framing + "\r\n" + c.body, connections);
            EXPECT_EQ(fetched.outcome, ROBOTS_READ);
            EXPECT_EQ(fetched.text, c.text);
        }
    }
    // The connection stays open after a framed reply: its end is not waited for.
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    ScriptedConnection open;
    open.reply = "HTTP/1.1 200 OK\r\nContent-Length: 34\r\n\r\n" + RULES;
    open.more = {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
    server.add(open);
    TestJob net;
    net.settings.web.connections = 1;
    std::string text;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fetchRobotsText(&net.job.fetch, server.url(""), text), ROBOTS_READ);
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(net.settings.web.timeout / 2));
    EXPECT_EQ(text, RULES);
}

} // namespace
