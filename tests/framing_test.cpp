// Replies in either mode: where each body ends, what is stored, and on a
// persistent connection whether it can carry the next request.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "crawl/job.h"
#include "engine/linereader.h"
#include "engine/reply.h"
#include "tests/support/files.h"
#include "tests/support/memory_source.h"
#include "tests/support/test_job.h"

namespace {

// One reply as raw bytes and what must come of it. The defaults describe a reply with status 200
// that succeeds, stores no file, logs nothing and does not keep its connection, so a row names
// only what differs.
struct FramingCase {
    const char* name = "";
    std::string bytes = "";
    // The return value of receiveReply, not a verdict on the status: a 404 or 301 that is read
    // properly gives 0, while a 404 with an invalid length gives 1.
    int result = 0;
    int status = 200;
    std::optional<std::string> body = std::nullopt; // none: no file stored
    // Compared only in the persistent mode.
    bool keep = false;
    std::vector<std::string> failures = {}; // the messages of LOG_NORMAL
    // Zero leaves the size limit switched off.
    std::uint32_t maxSize = 0;
    // Bytes follow the reply: the reply sees them only when they come with it.
    bool extra = false;
};

const std::string BAD_LENGTH = "Server '' sent an invalid or conflicting Content-Length, skipping";

// Two chunks of 5 and 6 bytes that decode to the 11 bytes "hello world". The extensions after the
// sizes and the trailer after the zero chunk must be read past without reaching the body.
const std::string CHUNKED = "5;name=value\r\nhello\r\n6 ; x=\"y\"\r\n world\r\n"
                            "0\r\nTrailer: dropped\r\n\r\n";

// Transfer-Encoding outranks Content-Length: with a length of 3 and 11 decoded bytes the mismatch
// is logged, but the body is stored. Without such a coding, a body shorter than its length fails.
// A 204 or 304 ends at its headers whatever they announce, and the headers of interim replies do
// not count for the real one. A body that runs to the close rules out keeping the connection, as
// do an HTTP/1.0 reply and Connection: close. The rows copy the two strings above, which must
// therefore stay defined before this table.
const FramingCase CASES[] = {
    {.name = "length",
     .bytes = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
     .body = "hello",
     .keep = true},
    {.name = "length shorter than the body",
     .bytes = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello and more",
     .body = "hello",
     .extra = true},
    {.name = "length longer than the body: not stored",
     .bytes = "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nhello",
     .result = 1,
     .failures = {"Server said it'd send 20 bytes, but sent 5 bytes instead. Liar!"}},
    {.name = "chunked, with extensions and a trailer",
     .bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + CHUNKED,
     .body = "hello world",
     .keep = true},
    {.name = "chunked outranks a length",
     .bytes = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n" +
              CHUNKED,
     .body = "hello world",
     .keep = true,
     .failures = {"Server said it'd send 3 bytes, but sent 11 bytes instead. Liar!"}},
    {.name = "bytes after the last chunk",
     .bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + CHUNKED + "HTTP/1.1",
     .body = "hello world",
     .extra = true},
    {.name = "bad chunk size",
     .bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n",
     .result = 1,
     .failures = {"Server sent a broken chunked body!"}},
    {.name = "close inside a chunk",
     .bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
     .result = 1,
     .failures = {"Server sent a broken chunked body!"}},
    {.name = "no framing: to the close",
     .bytes = "HTTP/1.1 200 OK\r\n\r\nall of it",
     .body = "all of it"},
    {.name = "a length that is no number",
     .bytes = "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nall of it",
     .result = 1,
     .failures = {BAD_LENGTH}},
    {.name = "two lengths that differ",
     .bytes = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nall of it",
     .result = 1,
     .failures = {BAD_LENGTH}},
    {.name = "a negative length",
     .bytes = "HTTP/1.1 404 Not Found\r\nContent-Length: -5\r\n\r\nall of it",
     .result = 1,
     .status = 404,
     .failures = {BAD_LENGTH}},
    {.name = "a list of one length",
     .bytes = "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc",
     .body = "abc",
     .keep = true},
    {.name = "a coding other than chunked: to the close",
     .bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nall of it",
     .body = "all of it",
     .failures = {"Server said it'd send 2 bytes, but sent 9 bytes instead. Liar!"}},
    {.name = "chunked in an HTTP/1.0 reply: decoded, the connection not trusted",
     .bytes = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
     .body = "ab"},
    {.name = "HTTP/1.0 reply with a length",
     .bytes = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
     .body = "ok"},
    {.name = "Connection: close",
     .bytes = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive, Close\r\n\r\nok",
     .body = "ok"},
    {.name = "304 with a length and chunked",
     .bytes = "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n"
              "Transfer-Encoding: chunked\r\n\r\n",
     .status = 304,
     .keep = true},
    {.name = "304 followed by a body it should not have",
     .bytes = "HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\nbody",
     .status = 304,
     .extra = true},
    {.name = "204 with a length",
     .bytes = "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n",
     .status = 204,
     .keep = true},
    {.name = "interim replies before the real one, with lengths of their own",
     .bytes = "HTTP/1.1 100 Continue\r\nContent-Length: 99999\r\n\r\n"
              "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
     .body = "ok",
     .keep = true,
     .maxSize = 1000},
    {.name = "404 body read and dropped by its length",
     .bytes = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
     .status = 404,
     .keep = true},
    {.name = "redirect body read and dropped by its chunks",
     .bytes = "HTTP/1.1 301 Moved\r\nLocation: /b\r\nTransfer-Encoding: chunked\r\n\r\n" + CHUNKED,
     .status = 301,
     .keep = true},
    {.name = "404 without framing: not waited for",
     .bytes = "HTTP/1.1 404 Not Found\r\n\r\nnot found",
     .status = 404},
};

// Runs each row six times, with three ways of cutting the bytes in each of the two modes. Result,
// status, stored body and messages must be the same in all six; the fate of the connection is
// checked in the persistent mode alone.
TEST(Reply, EndsEachBodyByItsFramingInEitherMode) {
    // Whole, a byte at a time, and in pieces that cut lines and chunks anywhere.
    for (std::size_t piece : {std::string::npos, std::size_t{1}, std::size_t{3}}) {
        for (const FramingCase& c : CASES) {
            // 0 selects the classic mode and 1 the persistent one.
            for (const std::uint32_t connections : {0u, 1u}) {
                // The round that delivers the reply whole shows up in the trace as the largest
                // value of size_t, because npos is printed as a number.
                SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) +
                             ", connections " + std::to_string(connections));
                const bool persistent = connections != 0;
                TestJob net;
                net.settings.web.connections = connections;
                if (c.maxSize != 0) {
                    // The row with interim replies depends on this: its limit is 1000, so counting
                    // the 99999 announced by the 100 reply would stop a download whose real body
                    // has 2 bytes.
                    net.settings.flags |= OPT_MAX_SIZE;
                    net.settings.maxSize = c.maxSize;
                }
                net.openLog(LOG_NORMAL);
                // Built anew for each run, since both the read position and the count of receives
                // must start from zero.
                MemorySource source{c.bytes};
                source.piece = piece;
                ReplyInfo reply{};
                reply.localPath = net.path("item");
                EXPECT_EQ(receiveReply(memorySource(source), &net.job.fetch, reply), c.result);
                EXPECT_EQ(reply.status, c.status);
                // The classic mode closes every connection after its reply.
                if (persistent && (!c.extra || piece == std::string::npos)) {
                    // Bytes after a reply rule out reuse only if they arrived along with it. In
                    // pieces of 1 or 3 the reader can stop at the end of the reply without having
                    // seen them, so rows with extra bytes are checked only when delivered whole.
                    EXPECT_EQ(reply.keepConnection, c.keep);
                }
                // A missing file and an empty one are different results here: nullopt equals only
                // nullopt, so an empty file left behind by a 404 would fail.
                EXPECT_EQ(fileExists(reply.localPath) ? std::optional(readFile(reply.localPath))
                                                      : std::nullopt,
                          c.body);
                // The whole list is compared in order, so a row without failures also proves that
                // nothing was logged at this level.
                EXPECT_EQ(net.messages(), c.failures);
                if (persistent && c.keep) {
                    // A kept connection would block in a receive past the reply:
                    // the source is never asked for more than the reply's bytes.
                    const std::size_t each = std::min(piece, READER_BUFFER_SIZE);
                    // The number of receives is the size divided by the piece, rounded up. The
                    // first row has 43 bytes, so pieces of 3 need (43 + 2) / 3 = 15 receives and
                    // single bytes need 43; one more would be the receive that blocks on a real
                    // connection.
                    EXPECT_EQ(source.receives, (c.bytes.size() + each - 1) / each);
                }
            }
        }
    }
}

// The limit of 100 is crossed inside the first chunk, so the rest of that chunk is still to come
// when the download stops.
TEST(PersistentReply, BodyCutByTheSizeLimitClosesTheConnection) {
    TestJob net;
    net.settings.web.connections = 1;
    net.settings.flags |= OPT_MAX_SIZE;
    net.settings.maxSize = 100;
    net.openLog(LOG_NORMAL);
    // Chunk sizes are hexadecimal: 2710 is 10000, the number of x's that follow, so the framing
    // itself is valid and the limit is the only reason to fail.
    MemorySource source{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2710\r\n" +
                        std::string(10000, 'x') + "\r\n0\r\n\r\n"};
    ReplyInfo reply{};
    reply.localPath = net.path("item");
    EXPECT_EQ(receiveReply(memorySource(source), &net.job.fetch, reply), 1);
    // Were the connection reused, the unread rest of the body would be taken for the start of the
    // next reply.
    EXPECT_FALSE(reply.keepConnection);
    EXPECT_FALSE(fileExists(reply.localPath)) << "a body cut by the limit is dropped";
    // Exactly one message: stopping early must not also be reported as a broken chunked body.
    EXPECT_EQ(net.messages(), std::vector<std::string>{"Max size reached, stopping download"});
}

} // namespace
