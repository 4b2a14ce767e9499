/*
 * Checks what receiveReply makes of the bytes of an HTTP reply: a result code, a filled ReplyInfo,
 * log messages and a stored file, or none of that file when the reply fails. At the end
 * matchHeader, which recognises header names, is tested alone. The bytes come from a MemorySource,
 * except in the test of an aborted connection, which needs a real one to a ScriptedServer. Tests
 * that compare whole sets of messages by level go through receive(), and the others set up a
 * TestJob themselves and look at its files afterwards. The two progress tests share statusCounts,
 * which has to be cleared before a run.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "crawl/job.h"
#include "engine/connection.h"
#include "engine/reply.h"
#include "platform/xattr.h"
#include "tests/support/encoders.h"
#include "tests/support/files.h"
#include "tests/support/memory_source.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_job.h"

namespace {

// LEVELS and LEVEL_TAGS are read with the same index, so a change to one has to be matched in the
// other. The order here is also the order of the groups in Outcome::messages, on which the
// expected lists in the tests rely.
constexpr std::uint32_t LEVELS[] = {LOG_NORMAL, LOG_INFO, LOG_REPLIES, LOG_DEBUG};
constexpr char LEVEL_TAGS[] = {'N', 'I', 'R', 'D'};

// What receive() brings back from its runs. The messages are collected from all of them, while
// result, reply and body are those of the last run; the -1 is a start value that the first run
// overwrites.
struct Outcome {
    int result = -1;
    ReplyInfo reply{};
    std::optional<std::string> body; // none when no file was stored
    // Each message tagged with its level, "N:" "I:" "R:" "D:", grouped by level
    // in that order and in the order logged within a level.
    std::vector<std::string> messages;
};

// Feeds `bytes` to receiveReply once per log level, so that every message is
// seen at exactly the level it was written with.
Outcome receive(const std::string& bytes, int endError = 0,
                const std::function<void(TestJob&)>& setup = nullptr) {
    Outcome outcome;
    for (std::size_t level = 0; level < std::size(LEVELS); ++level) {
        TestJob net;
        // The classic mode's rules: a reply is the last one on its connection.
        net.settings.web.connections = 0;
        // Called once per level, so four times for one receive(), each time with a new TestJob. It
        // comes after the connections default above and can therefore override it.
        if (setup) {
            setup(net);
        }
        net.openLog(LEVELS[level]);
        // A receive uses its source up, so each run needs a new one that starts at the first byte.
        MemorySource source{bytes};
        source.endError = endError;
        ReplyInfo reply{};
        // A setup that wants an earlier copy in place has to write it under this same name.
        reply.localPath = net.path("item.html");
        const int result = receiveReply(memorySource(source), &net.job.fetch, reply);
        // The first run has nothing to be compared with, as outcome.result still holds -1. Each
        // later run is checked against the one before it, so a log level that changed the result
        // would show up here.
        if (level > 0) {
            EXPECT_EQ(result, outcome.result) << "the runs differ";
        }
        outcome.result = result;
        outcome.reply = reply;
        // The file is looked for whatever the result was. A file that setup wrote and the reply
        // left in place is therefore reported as the body too, which the 304 test makes use of.
        outcome.body = fileExists(reply.localPath)
                           ? std::optional<std::string>(readFile(reply.localPath))
                           : std::nullopt;
        for (const std::string& message : net.messages()) {
            outcome.messages.push_back(std::string(1, LEVEL_TAGS[level]) + ":" + message);
        }
    }
    return outcome;
}

// One reply from memory into `reply`, on the fixture's job.
int receiveOnce(TestJob& net, const std::string& bytes, ReplyInfo& reply) {
    // No log is opened here, so a test that checks messages() has to call openLog first. The
    // caller also sets reply.localPath.
    MemorySource source{bytes};
    return receiveReply(memorySource(source), &net.job.fetch, reply);
}

// One row of the table below. The defaults describe a 200 reply that succeeds, stores no file and
// logs nothing, and a row names what differs from that. Designated initialisers have to follow the
// order of the members, so a member can't be moved without reordering the rows.
struct ReplyCase {
    const char* name = "";
    std::string bytes = "";
    std::uint32_t maxSize = 0; // 0: no size limit
    int endError = 0;          // the data ends with this error instead of a close
    int result = 0;
    int status = 200;
    // nullopt expects that there is no file, an empty string that there is one without a byte in
    // it. The row with a length of 0 depends on this difference.
    std::optional<std::string> body = std::nullopt;
    std::vector<std::string> messages = {};
    // With a usable Content-Length this is the announced number, even if less arrived: 20 in the
    // row that sends 10 bytes. Without one it is the number of bytes stored, such as 4 for "body",
    // and it stays 0 when nothing is stored.
    std::int64_t contentLength = 0;
    std::string contentType = "";
};

// The messages show how far the reading got. A length above the limit ends it at that header line,
// so "* End of header." is missing there, whereas with an invalid length the header is still read
// to its end. A line cut off by a reset, such as "Content-Le", is not logged at all.
TEST(ReceiveReply, FollowsTheReplyRules) {
    // Stops after the status line, so a row has to add its own header lines and the blank line
    // that closes the header. The row that sends this string alone ends inside the header for that
    // reason.
    const std::string ok = "HTTP/1.0 200 OK\r\n";
    const ReplyCase cases[] = {
        {.name = "version 1.1, lower case, bare LF",
         .bytes = "http/1.1 200 ok\ncontent-TYPE: text/html\n\nbody",
         .body = "body",
         .messages = {"I:4 Bytes received.", "R:http/1.1 200 ok", "R:content-TYPE: text/html",
                      "D:* End of header."},
         .contentLength = 4,
         .contentType = "text/html"},
        {.name = "protocol version 2",
         .bytes = "HTTP/2 200 OK\r\n\r\nbody",
         .result = 1,
         .status = 0,
         .messages = {"N:Server uses unsupported protocol version!", "R:HTTP/2 200 OK"}},
        {.name = "no status line",
         .bytes = "<html>hello</html>",
         .result = 1,
         .status = 0,
         .messages = {"N:Shut her down, Scotty, she's sucking mud again!", "R:<html>hello</html>"}},
        {.name = "code without digits, then another status line",
         .bytes = "HTTP/1.0 abc\r\nHTTP/1.0 404 Not Found\r\nServer: x\r\n\r\ngone",
         .status = 404,
         .messages = {"I:Server says: 'abc'", "I:Server says: '404 Not Found'", "R:HTTP/1.0 abc",
                      "R:HTTP/1.0 404 Not Found", "R:Server: x", "D:* End of header."}},
        {.name = "status line without a blank",
         .bytes = "HTTP/1.0\r\n\r\n",
         .status = 0,
         .messages = {"I:Server says: ''", "R:HTTP/1.0", "D:* End of header."}},
        {.name = "values without a blank after the colon, blanks after them",
         .bytes = ok + "Content-Type:text/html \t\r\n\r\nx",
         .body = "x",
         .messages = {"I:1 Bytes received.", "R:HTTP/1.0 200 OK", "R:Content-Type:text/html \t",
                      "D:* End of header."},
         .contentLength = 1,
         .contentType = "text/html"},
        {.name = "a cookie's value is never shown, its name and attributes are",
         .bytes = ok + "Set-Cookie: gs=SECRET1; Path=/; HttpOnly\r\nset-cookie:SECRET2\r\n"
                       "Set-Cookie2: a=\"SECRET3\"\r\nSet-Cookie: e=\r\n\r\nx",
         .body = "x",
         .messages = {"I:1 Bytes received.", "R:HTTP/1.0 200 OK",
                      "R:Set-Cookie: gs=(hidden); Path=/; HttpOnly", "R:set-cookie:(hidden)",
                      "R:Set-Cookie2: a=(hidden)", "R:Set-Cookie: e=(hidden)",
                      "D:* End of header."},
         .contentLength = 1},
        {.name = "announced length above the limit",
         .bytes = ok + "Content-Length: 1001\r\n\r\n" + std::string(1001, 'x'),
         .maxSize = 1000,
         .result = 1,
         .messages = {"N:Item too large (1001 bytes), skipping", "R:HTTP/1.0 200 OK",
                      "R:Content-Length: 1001"},
         .contentLength = 1001},
        {.name = "announced length at the limit",
         .bytes = ok + "Content-Length: 1000\r\n\r\n" + std::string(1000, 'x'),
         .maxSize = 1000,
         .body = std::string(1000, 'x'),
         .messages = {"I:1000 Bytes received.", "R:HTTP/1.0 200 OK", "R:Content-Length: 1000",
                      "D:* End of header."},
         .contentLength = 1000},
        {.name = "announced length past 4 GiB",
         .bytes = ok + "Content-Length: 5000000000\r\n\r\n",
         .maxSize = 1000,
         .result = 1,
         .messages = {"N:Item too large (5000000000 bytes), skipping", "R:HTTP/1.0 200 OK",
                      "R:Content-Length: 5000000000"},
         .contentLength = 5000000000},
        {.name = "the limit is for stored bodies, not a redirect's",
         .bytes = "HTTP/1.0 301 Moved\r\nLocation: /b\r\nContent-Length: 99999\r\n\r\n",
         .maxSize = 1000,
         .status = 301,
         .messages = {"I:Server says: '301 Moved'", "R:HTTP/1.0 301 Moved", "R:Location: /b",
                      "R:Content-Length: 99999", "D:* End of header."},
         .contentLength = 99999},
        {.name = "length 0 is an empty body",
         .bytes = ok + "Content-Length: 0\r\n\r\n0123456789",
         .body = "",
         .messages = {"I:0 Bytes received.", "R:HTTP/1.0 200 OK", "R:Content-Length: 0",
                      "D:* End of header.", "D:* Bytes after the end of the body dropped."}},
        {.name = "shorter than announced: not stored",
         .bytes = ok + "Content-Length: 20\r\n\r\n0123456789",
         .result = 1,
         .messages = {"N:Server said it'd send 20 bytes, but sent 10 bytes instead. Liar!",
                      "R:HTTP/1.0 200 OK", "R:Content-Length: 20", "D:* End of header."},
         .contentLength = 20},
        {.name = "longer than announced: the length ends it",
         .bytes = ok + "Content-Length: 5\r\n\r\n0123456789",
         .body = "01234",
         .messages = {"I:5 Bytes received.", "R:HTTP/1.0 200 OK", "R:Content-Length: 5",
                      "D:* End of header.", "D:* Bytes after the end of the body dropped."},
         .contentLength = 5},
        {.name = "connection ends after the status line",
         .bytes = ok,
         .result = 1,
         .messages = {"N:Server '' closed the connection inside the header!", "R:HTTP/1.0 200 OK",
                      "D:* EOF this soon?"}},
        {.name = "no byte at all",
         .bytes = "",
         .result = 1,
         .status = 0,
         .messages = {"N:Server '' closed the connection without a reply!"}},
        {.name = "a negative length",
         .bytes = ok + "Content-Length: -5\r\n\r\n0123456789",
         .result = 1,
         .messages = {"N:Server '' sent an invalid or conflicting Content-Length, skipping",
                      "R:HTTP/1.0 200 OK", "R:Content-Length: -5", "D:* End of header."}},
        {.name = "empty first line",
         .bytes = "\r\nHTTP/1.0 200 OK\r\n\r\nbody",
         .status = 0,
         .messages = {"D:* End of header."}},
        {.name = "reset during the header",
         .bytes = ok + "Content-Le",
         .endError = ECONNRESET,
         .result = 1,
         .messages = {"N:Error receiving data: Connection reset by peer!", "R:HTTP/1.0 200 OK"}},
        {.name = "reset during the body: not stored",
         .bytes = ok + "\r\npartial",
         .endError = ECONNRESET,
         .result = 1,
         .messages = {"N:Error receiving data: Connection reset by peer!", "R:HTTP/1.0 200 OK",
                      "D:* End of header."}},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = receive(c.bytes, c.endError, [&](TestJob& net) {
            // A maxSize of 0 leaves the flag out instead of setting a limit of no bytes. The limit
            // itself is still allowed: with 1000, a length of 1000 is stored and one of 1001 is
            // refused.
            if (c.maxSize != 0) {
                net.settings.flags |= OPT_MAX_SIZE;
                net.settings.maxSize = c.maxSize;
            }
        });
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.reply.status, c.status);
        EXPECT_EQ(outcome.body, c.body);
        // The whole list is compared, so an extra message, one at another level or one out of
        // order within its level fails the row. Where a message quotes the server's name the
        // quotes are empty, as nothing here sets the job's currentUrl.
        EXPECT_EQ(outcome.messages, c.messages);
        EXPECT_EQ(outcome.reply.contentLength, c.contentLength);
        EXPECT_EQ(outcome.reply.contentType, c.contentType);
    }
}

TEST(ReceiveReply, RecordsTheKnownHeadersCutToTheirFields) {
    // Both values are longer than the checks below let through: 60 bytes of date against 49, and
    // 600 bytes of location against 499. A row of the letter d is no date, so the check also shows
    // that the value is taken as text and not parsed.
    const std::string longDate(60, 'd');
    const std::string longLocation(600, 'l');
    const Outcome outcome = receive(std::string("HTTP/1.0 302 Found\r\n"
                                                "Content-Type: text/plain; charset=x\r\n"
                                                "DATE: first\r\n"
                                                "Date:  " +
                                                longDate +
                                                "  \r\n"
                                                "Expires: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
                                                "Last-Modified: Wed, 21 Oct 2015 07:28:00 GMT\r\n"
                                                "Location: " +
                                                longLocation + "\r\nX-Other: y\r\n\r\n"));
    // A redirect is a reply received in full, so the result is 0, and a caller has to look at the
    // status to tell it from a stored item.
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.reply.status, 302);
    EXPECT_EQ(outcome.reply.contentType, "text/plain; charset=x");
    EXPECT_EQ(outcome.reply.date, longDate.substr(0, 49)); // the last occurrence, cut
    EXPECT_EQ(outcome.reply.expires, "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(outcome.reply.lastModified, "Wed, 21 Oct 2015 07:28:00 GMT");
    EXPECT_EQ(outcome.reply.location, longLocation.substr(0, 499));
    EXPECT_FALSE(outcome.body.has_value());
}

TEST(ReceiveReply, TakesHeaderLinesWholeUpToTheirLimit) {
    // A value far past its field's width is cut there, and the line after it
    // is a line of its own, however long the first.
    const std::string value(REPLY_LINE_LIMIT - 10, 'v');
    // "Location: " has 10 characters, so with the value the line is exactly REPLY_LINE_LIMIT long,
    // not counting its line end. The Expires line behind it shows that reading goes on at the
    // right place.
    const Outcome outcome =
        receive("HTTP/1.0 301 Moved\r\nLocation: " + value + "\r\nExpires: soon\r\n\r\n");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.reply.location, value.substr(0, 499));
    EXPECT_EQ(outcome.reply.expires, "soon");
}

// No length is announced here, so the limit can't be applied in the header as in the table above.
// It has to stop the body while it arrives, after more than 1000 of the 5000 bytes.
TEST(ReceiveReply, DropsABodyThatPassesTheLimit) {
    const std::string body(5000, 'b');
    const Outcome outcome = receive("HTTP/1.0 200 OK\r\n\r\n" + body, 0, [](TestJob& net) {
        net.settings.flags |= OPT_MAX_SIZE;
        net.settings.maxSize = 1000;
    });
    EXPECT_EQ(outcome.result, 1);
    EXPECT_FALSE(outcome.body.has_value());
    const std::vector<std::string> normal = {"N:Max size reached, stopping download"};
    EXPECT_EQ(std::vector<std::string>(outcome.messages.begin(), outcome.messages.begin() + 1),
              normal);
    EXPECT_EQ(outcome.messages.at(1).rfind("I:", 0), std::string::npos) << "no size is reported";
}

TEST(ReceiveReply, NotModifiedLeavesTheStoredFileAlone) {
    const Outcome outcome =
        receive("HTTP/1.0 304 Not Modified\r\nDate: today\r\n\r\n", 0, [](TestJob& net) {
            writeFile(net.path("item.html"), "old contents");
            // ASSERT_EQ leaves the lambda and not the test, so after a failure here the receive
            // still runs. It also needs the lambda to return nothing.
            ASSERT_EQ(setFileAttribute("/", net.path("item.html"), "HTTP.LMODIFIED", {'x'}), 0);
        });
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.reply.status, 304);
    EXPECT_EQ(outcome.body, "old contents");
    EXPECT_EQ(outcome.messages, (std::vector<std::string>{"I:Server says: '304 Not Modified'",
                                                          "R:HTTP/1.0 304 Not Modified",
                                                          "R:Date: today", "D:* End of header."}));
}

// Names in `dir` that are not stored items: left-over partial bodies.
std::vector<std::string> partFiles(const std::string& dir) {
    std::vector<std::string> names;
    // Looks at `dir` itself and not below it, so a body kept in a subfolder is not counted. The
    // order of the entries is unspecified, which does no harm as the callers compare with an empty
    // list.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // The '|' is what tells a partial body from an item, so a test that uses this function
        // must not put one into an item's name.
        if (entry.path().filename().string().find('|') != std::string::npos) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

TEST(ReceiveReply, ReplacingAFileDropsItsStoredDates) {
    TestJob net;
    const std::string path = net.path("item.html");
    // Longer than the three bytes that replace it. If the file were overwritten in place and not
    // shortened, it would read "new contents that were longer".
    writeFile(path, "old contents that were longer");
    ASSERT_EQ(setFileAttribute("/", path, "HTTP.LMODIFIED", {'x'}), 0);
    ASSERT_EQ(setFileAttribute("/", path, "HTTP.EXPIRES", {'y'}), 0);
    // The 404 comes second and also gives 0, yet it must not touch the file, which still holds
    // "new" after both. Each pass has its own ReplyInfo, so nothing of the first reply carries
    // over.
    for (const char* bytes : {"HTTP/1.0 200 OK\r\n\r\nnew", "HTTP/1.0 404 Not Found\r\n\r\n"}) {
        ReplyInfo reply{};
        reply.localPath = path;
        EXPECT_EQ(receiveOnce(net, bytes, reply), 0);
    }
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(partFiles(net.dir), std::vector<std::string>{});
    // Neither reply brings a date, so nothing takes the place of the old attributes. Left behind,
    // they would describe contents that are gone.
    EXPECT_FALSE(getFileAttribute("/", path, "HTTP.LMODIFIED").has_value());
    EXPECT_FALSE(getFileAttribute("/", path, "HTTP.EXPIRES").has_value());
}

TEST(ReceiveReply, FileThatCannotBeCreatedFailsTheItem) {
    TestJob net;
    // With a file called "plain", the path "plain/item.html" can't be created, and the system
    // answers ENOTDIR. Its text is the second message below, after the one that names the path.
    writeFile(net.path("plain"), "a file where a directory is needed");
    net.openLog(LOG_NORMAL);
    ReplyInfo reply{};
    reply.localPath = net.path("plain/item.html");
    EXPECT_EQ(receiveOnce(net, "HTTP/1.0 200 OK\r\n\r\nbody", reply), 1);
    EXPECT_EQ(net.messages(),
              (std::vector<std::string>{"Can't create file '" + reply.localPath + "'!",
                                        "Not a directory"}));
}

TEST(ReceiveReply, WriteFailureFailsTheItemAndKeepsTheEarlierCopy) {
    // A small body is written when it ends; a large one is written while it
    // arrives, by a writer of its own, whose failure must count the same.
    const struct {
        // In both rows the limit is below the size of the body: 1000 of 3000 bytes, and 3 << 19 =
        // 1572864 of 3 << 20 = 3145728, which is half. A row that fitted under its limit would not
        // fail and would test nothing.
        int bodySize;
        long fileSizeLimit;
    } cases[] = {{3000, 1000}, {3 << 20, 3 << 19}};
    for (const auto& row : cases) {
        SCOPED_TRACE("body of " + std::to_string(row.bodySize) + " bytes");
        TestJob net;
        const std::string path = net.path("item.html");
        writeFile(path, "earlier copy");
        ASSERT_EQ(setFileAttribute("/", path, "HTTP.LMODIFIED", {'x'}), 0);
        // LOG_INFO is on as well, so that a "Bytes received." line for a body that was not stored
        // would break the exact comparison below.
        net.openLog(LOG_NORMAL | LOG_INFO);
        ReplyInfo reply{};
        reply.localPath = path;
        int result = 0;
        {
            // The limit has a block of its own around the receive, so its scope is over before the
            // checks read the files back. `result` is declared outside the block to outlive it.
            FileSizeLimit limit(row.fileSizeLimit);
            result =
                receiveOnce(net,
                            "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(row.bodySize) +
                                "\r\n\r\n" + std::string(row.bodySize, 'x'),
                            reply);
        }
        EXPECT_EQ(result, 1);
        // The line after the failure says why, in the system's words.
        EXPECT_EQ(net.messages(),
                  (std::vector<std::string>{"Can't write file '" + path + "'!", "File too large"}));
        EXPECT_EQ(readFile(path), "earlier copy");
        EXPECT_TRUE(getFileAttribute("/", path, "HTTP.LMODIFIED").has_value());
        EXPECT_EQ(partFiles(net.dir), std::vector<std::string>{});
    }
}

TEST(ReceiveReply, BodyThatCannotTakeTheItemsNameFailsTheItem) {
    TestJob net;
    const std::string path = net.path("item.html");
    // Creating "inside" makes the item's path itself a directory, and one that is not empty, so a
    // file can't take its name. The check of "inside" below shows that it was not cleared away to
    // make room.
    std::filesystem::create_directories(path + "/inside");
    net.openLog(LOG_NORMAL);
    ReplyInfo reply{};
    reply.localPath = path;
    EXPECT_EQ(receiveOnce(net, "HTTP/1.0 200 OK\r\n\r\nbody", reply), 1);
    EXPECT_EQ(net.messages(),
              (std::vector<std::string>{"Can't create file '" + path + "'!", "Is a directory"}));
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
    EXPECT_EQ(partFiles(net.dir), std::vector<std::string>{});
}

// A body that came shorter than the server has it is never stored under the
// item's name, with or without an earlier copy, which keeps its dates; the
// log says how it was cut, and the item fails. A cut the next fetch can go
// on with is kept apart with the validators of its reply; one cut by the
// size limit is dropped.
TEST(ReceiveReply, CutBodyIsKeptApartNeverUnderTheItemsName) {
    // Announces 100000 bytes and sends 500. The quotes belong to the ETag's value and are expected
    // again in the kept body's etag.
    const std::string announced = "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\nETag: \"t\"\r\n"
                                  "Date: today\r\n\r\n" +
                                  std::string(500, 'n');
    const struct {
        const char* name;
        std::string bytes;
        int endError;
        std::uint32_t maxSize;
        std::string message;
        bool kept;
    } cases[] = {
        {"shorter than announced", announced, 0, 0,
         "Server said it'd send 100000 bytes, but sent 500 bytes instead. Liar!", true},
        {"reset in the body", announced, ECONNRESET, 0,
         "Error receiving data: Connection reset by peer!", true},
        {"Stop or Skip in the body", announced, ECONNABORTED, 0,
         "Error receiving data: Software caused connection abort!", true},
        {"size limit", "HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'n'), 0, 1000,
         "Max size reached, stopping download", false},
    };
    for (const auto& c : cases) {
        for (const bool earlier : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (earlier ? ", earlier copy" : ", no earlier copy"));
            TestJob net;
            if (c.maxSize != 0) {
                net.settings.flags |= OPT_MAX_SIZE;
                net.settings.maxSize = c.maxSize;
            }
            const std::string path = net.path("item.html");
            if (earlier) {
                writeFile(path, "earlier copy");
                ASSERT_EQ(setFileAttribute("/", path, "HTTP.LMODIFIED", {'x'}), 0);
                ASSERT_EQ(setFileAttribute("/", path, "HTTP.EXPIRES", {'y'}), 0);
            }
            // A subfolder, which partFiles(net.dir) does not enter. A body kept here is therefore
            // no left-over to that check, and filesBelow(keep) is what finds it.
            const std::string keep = net.path("keep");
            ASSERT_TRUE(std::filesystem::create_directory(keep));
            net.openLog(LOG_NORMAL | LOG_INFO);
            MemorySource source{c.bytes};
            source.endError = c.endError;
            ReplyInfo reply{};
            reply.localPath = path;
            // receiveReply is given the folder as an open descriptor and not as a path. The test
            // owns it and closes it right after the call, so keeping.folder must not be used from
            // then on.
            reply.keeping.folder = open(keep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            EXPECT_EQ(receiveReply(memorySource(source), &net.job.fetch, reply), 1);
            close(reply.keeping.folder);
            // One message is all that may come at the normal and info levels: a cut body is not
            // reported with a count of received bytes as well.
            EXPECT_EQ(net.messages(), std::vector<std::string>{c.message});
            if (earlier) {
                EXPECT_EQ(readFile(path), "earlier copy");
                EXPECT_EQ(getFileAttribute("/", path, "HTTP.LMODIFIED"),
                          std::vector<unsigned char>{'x'});
                EXPECT_EQ(getFileAttribute("/", path, "HTTP.EXPIRES"),
                          std::vector<unsigned char>{'y'});
            } else {
                EXPECT_FALSE(fileExists(path));
            }
            EXPECT_EQ(partFiles(net.dir), std::vector<std::string>{});
            const KeptBody& body = reply.keeping.body;
            // The folder is offered in all the rows, so a false here comes from the way the body
            // ended and not from the lack of a place to keep it.
            EXPECT_EQ(reply.keeping.changed, c.kept);
            if (c.kept) {
                // The name is relative to the folder. Comparing the full list also rules out a
                // second file beside the kept one.
                EXPECT_EQ(filesBelow(keep), std::vector<std::string>{body.name});
                EXPECT_EQ(readFile(keep + "/" + body.name), std::string(500, 'n'));
                struct stat status {};
                ASSERT_EQ(stat((keep + "/" + body.name).c_str(), &status), 0);
                // Read and write for the owner alone. The mask drops the file type, which st_mode
                // holds in its higher bits.
                EXPECT_EQ(status.st_mode & 0777, 0600u);
                // length is what lies on the disk and completeLength what the server announced, so
                // the missing part starts at offset 500 and runs to 100000.
                EXPECT_EQ(body.length, 500);
                EXPECT_EQ(body.completeLength, 100000);
                EXPECT_EQ(body.etag, "\"t\"");
                EXPECT_EQ(body.date, "today");
            } else {
                EXPECT_EQ(filesBelow(keep), std::vector<std::string>{});
                EXPECT_TRUE(body.name.empty());
            }
        }
    }
}

// The status line and the header lines may take 64 KiB with their line ends,
// however many lines that makes; one byte more fails the item.
TEST(ReceiveReply, HeaderLargerThan64KiBFailsTheItem) {
    const std::string status = "HTTP/1.0 200 OK\r\n";
    const std::string line = "Set-Cookie: " + std::string(86, 'c') + "\r\n"; // 100 bytes
    for (const int extra : {0, 1}) {
        SCOPED_TRACE(extra == 0 ? "at the bound" : "one byte more");
        std::string header = status;
        // The 2 keeps room for the blank line. The status line has 17 bytes, so 655 lines of 100
        // bytes bring the header to 65517, and one more would pass the bound.
        while (header.size() + line.size() + 2 <= 65536) {
            header += line;
        }
        // The 5 stands for "X: " and the line end, the 2 for the blank line. That leaves 65536 -
        // 65517 - 2 - 5 = 12 letters to meet the bound exactly, and 13 to pass it by one byte.
        header += "X: " + std::string(65536 - header.size() - 2 - 5 + extra, 'x') + "\r\n";
        header += "\r\n";
        ASSERT_EQ(header.size(), 65536u + extra);
        TestJob net;
        // The message about the header quotes the host of this URL, without its port and path.
        net.job.fetch.currentUrl = "http://server.example:8080/page.html";
        net.openLog(LOG_NORMAL);
        ReplyInfo reply{};
        reply.localPath = net.path("item.html");
        const int result = receiveOnce(net, header + "body", reply);
        if (extra == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(readFile(reply.localPath), "body");
            EXPECT_EQ(net.messages(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_FALSE(fileExists(reply.localPath));
            EXPECT_EQ(net.messages(),
                      std::vector<std::string>{
                          "Header from 'server.example' is larger than 65536 bytes, skipping"});
        }
    }
}

// The received counts of a body, as its progress was reported.
std::vector<std::int32_t> statusCounts;

// Has the form of the job's progress callback. The first argument is not used, and the counts go
// to statusCounts, which outlives a test. The cast to 32 bits holds for the bodies of a few MiB
// used here.
void countProgress(void*, const FetchRecord& record) {
    statusCounts.push_back(static_cast<std::int32_t>(record.itemReceived));
}

// A fast body is taken in receives of 64 KiB and more, not a block at a time,
// and its progress is reported at its start, at its end, and at most every
// 50 ms between.
TEST(ReceiveReply, LargeBodyIsReceivedInLargePiecesWithFewStatuses) {
    const std::string body(3 << 20, 'b');
    TestJob net;
    statusCounts.clear();
    net.job.fetch.progress = countProgress;
    MemorySource source{"HTTP/1.0 200 OK\r\n\r\n" + body};
    ReplyInfo reply{};
    reply.localPath = net.path("item.bin");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receiveReply(memorySource(source), &net.job.fetch, reply), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(readFile(reply.localPath), body);
    // That is 3145728 / 65536 = 48 receives at most for the whole reply, header included.
    EXPECT_LE(source.receives, body.size() / (64 * 1024));
    ASSERT_GE(statusCounts.size(), 2u);
    EXPECT_EQ(statusCounts.front(), 0);
    EXPECT_EQ(statusCounts.back(), static_cast<std::int32_t>(body.size()));
    // The bound grows with the time measured, so a slow machine does not fail the test. The
    // division gives whole intervals: a receive of 120 ms may report 3 + 2 = 5 times, one below 50
    // ms 3 times.
    EXPECT_LE(statusCounts.size(), 3 + elapsed / std::chrono::milliseconds(50));
}

// A coded body: its progress and its Content-Length count the bytes as they
// came on the wire, the stored file and the reply's length the decoded ones.
TEST(ReceiveReply, CodedBodyCountsTheWireForProgressAndTheDecodedBytesForTheFile) {
    std::string body;
    // 7919 and 100003 share no factor, so the first 100003 lines all have different numbers. About
    // 193000 lines fill the 2 MiB, and line * 7919 then comes to some 1.5 thousand million, still
    // within an int; a body of 3 MiB would overflow it.
    for (int line = 0; body.size() < (2 << 20); ++line)
        body += "line " + std::to_string(line * 7919 % 100003) + "\n";
    const std::string coded = encodeWith(Encoder::Zstd, body);
    TestJob net;
    statusCounts.clear();
    net.job.fetch.progress = countProgress;
    net.openLog(LOG_INFO);
    ReplyInfo reply{};
    reply.localPath = net.path("item.txt");
    EXPECT_EQ(receiveOnce(net,
                          "HTTP/1.0 200 OK\r\nContent-Encoding: zstd\r\nContent-Length: " +
                              std::to_string(coded.size()) + "\r\n\r\n" + coded,
                          reply),
              0);
    // EXPECT_TRUE on the comparison keeps a failure from printing texts of 2 MiB, as EXPECT_EQ
    // could.
    EXPECT_TRUE(readFile(reply.localPath) == body);
    EXPECT_EQ(reply.contentLength, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(net.job.fetch.itemSize, static_cast<std::int64_t>(coded.size()));
    ASSERT_GE(statusCounts.size(), 2u);
    EXPECT_EQ(statusCounts.back(), static_cast<std::int32_t>(coded.size()));
    const std::vector<std::string> messages = net.messages();
    // The logged count is the decoded one too, unlike the last progress report just above.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        std::to_string(body.size()) + " Bytes received."),
              messages.end());
    EXPECT_EQ(net.job.fetch.failure, FETCH_NO_FAILURE);

    // One that cannot be decoded is a decoding failure of the fetch.
    reply.localPath = net.path("broken.txt");
    // Plain text sent as zstd has no valid frame at its start, so the decoder must refuse it. No
    // length is announced this time, so the failure can't come from a wrong count. The job is the
    // same as before, and the check above that it had no failure ties FETCH_DECODING to this
    // reply.
    EXPECT_EQ(receiveOnce(net, "HTTP/1.0 200 OK\r\nContent-Encoding: zstd\r\n\r\n" + body, reply),
              1);
    EXPECT_EQ(net.job.fetch.failure, FETCH_DECODING);
    EXPECT_FALSE(fileExists(reply.localPath));
}

// Stop and Skip shut the connection down from another thread; on Linux the
// blocked receive then returns 0, which must not pass for the end of the body.
TEST(ReceiveReply, AbortedConnectionIsAFailedReceive) {
    const struct {
        const char* name;
        std::string sent;
        // Nothing is stored in either row, although in the second one 5 of the 100 announced bytes
        // were sent.
        std::optional<std::string> body;
    } cases[] = {
        {"in the header", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n", std::nullopt},
        {"in the body", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nstart", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        ASSERT_EQ(server.start(), 0);
        ScriptedConnection stall;
        stall.reply = c.sent;
        // Leaves the connection open after the bytes, so that the receive blocks until the abort.
        // A close by the server would end it without one.
        stall.end = ScriptEnd::Stall;
        // The test sends no request, so a server that waited for one would not get to its reply.
        stall.readRequest = false;
        server.add(stall);
        TestJob net;
        ASSERT_EQ(openConnection(&net.job.fetch, LocalUrl(server.port()).parts), 0);
        net.openLog(LOG_NORMAL | LOG_INFO);
        ReplyInfo reply{};
        reply.localPath = net.path("item.html");
        // The 200 ms give the receive time to take what was sent and to block. The thread uses the
        // connection through `net`, so it has to be joined before connectionClose. Between its
        // start and the join there is only an EXPECT, which does not leave the test; leaving with
        // the thread unjoined would end the program.
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            connectionAbort(net.job.fetch.connection);
        });
        EXPECT_EQ(receiveReply(connectionSource(net.job.fetch.connection), &net.job.fetch, reply),
                  1);
        stopper.join();
        connectionClose(net.job.fetch.connection);
        // This is the text of ECONNABORTED. Had the 0 been taken for a close by the server, the
        // message would be about a closed connection or a body that came too short.
        EXPECT_EQ(net.messages(), std::vector<std::string>{
                                      "Error receiving data: Software caused connection abort!"});
        EXPECT_EQ(fileExists(reply.localPath) ? std::optional(readFile(reply.localPath))
                                              : std::nullopt,
                  c.body);
    }
}

// The result is the place of the name among the known headers, 0 to 9 in these rows, or -1. Case
// does not matter, but the colon has to follow the name directly, so "Content-Type : text/html"
// matches nothing. The numbers are written out, so reordering the known names fails here.
TEST(MatchHeader, FindsKnownNamesAndTheirValues) {
    const struct {
        const char* line;
        int index;
        // Blanks and tabs after the colon are skipped, but those at the end stay, as in "42  ".
        // receiveReply is where they go: in its table above, "text/html" followed by a blank and a
        // tab is recorded as "text/html".
        const char* value;
    } cases[] = {
        {"Content-Type: text/html", 0, "text/html"},
        {"content-length:   42  ", 1, "42  "},
        {"DATE: x", 2, "x"},
        {"Expires: y", 3, "y"},
        {"Last-Modified: z", 4, "z"},
        {"Location: http://h/", 5, "http://h/"},
        {"Server: s", 6, "s"},
        {"Retry-After: 120", 7, "120"},
        {"etag: \"v1\"", 8, "\"v1\""},
        {"Content-Range: bytes 5-9/10", 9, "bytes 5-9/10"},
        {"Content-Type:text/html", 0, "text/html"},
        {"Content-Type:text/html; charset=x", 0, "text/html; charset=x"},
        {"Location:\t /x", 5, "/x"},
        {"Content-Type : text/html", -1, nullptr},
        {"Content-Typo: text/html", -1, nullptr},
        {"Content-Type-X: y", -1, nullptr},
        {"Date", -1, nullptr},
        {"", -1, nullptr},
        {"X-Other: v", -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const char* value = nullptr;
        EXPECT_EQ(matchHeader(c.line, &value), c.index);
        // For a line without a match nothing is checked about `value`, so a caller has to look at
        // the index before using it.
        if (c.value != nullptr) {
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(value, c.value);
        }
    }
}

} // namespace
