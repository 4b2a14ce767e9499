// Cut bodies as a user meets them: a body cut half-way is never left under
// its item's name but kept apart in the state folder, and the next fetch of
// the item over a persistent connection asks for the rest of it, as long as
// the server can tell that the rest is of the same version.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crawl/journal.h"
#include "support/encoders.h"
#include "support/files.h"
#include "support/journal_after.h"
#include "support/program_run.h"
#include "support/scripted_server.h"

namespace {

const std::string LAST_MODIFIED = "Thu, 01 Jan 2026 00:00:00 GMT";
const std::string SERVED = "Fri, 02 Jan 2026 00:00:00 GMT";

// A few MiB that no two offsets of share a pattern with.
std::string bodyOf(std::size_t size, unsigned start) {
    std::string body(size, '\0');
    unsigned state = start;
    for (char& c : body) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return body;
}

std::string header(const std::string& status, const std::string& fields) {
    return "HTTP/1.1 " + status + "\r\n" + fields + "\r\n";
}

std::string okReply(const std::string& body, const std::string& validators) {
    return header("200 OK",
                  "Content-Length: " + std::to_string(body.size()) + "\r\n" + validators) +
           body;
}

// Framed by one chunk: the reply says nothing of the whole's length.
std::string chunkedReply(const std::string& body, const std::string& validators) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return header("200 OK", "Transfer-Encoding: chunked\r\n" + validators) + size + "\r\n" + body +
           "\r\n0\r\n\r\n";
}

std::string rangeReply(const std::string& body, std::size_t from, std::size_t complete,
                       const std::string& validators) {
    const std::string part = body.substr(from);
    return header("206 Partial Content",
                  "Content-Range: bytes " + std::to_string(from) + "-" +
                      std::to_string(from + part.size() - 1) + "/" + std::to_string(complete) +
                      "\r\nContent-Length: " + std::to_string(part.size()) + "\r\n" + validators) +
           part;
}

const std::string STRONG =
    "ETag: \"v1\"\r\nLast-Modified: " + LAST_MODIFIED + "\r\nDate: " + SERVED + "\r\n";

// The reply sent up to half of its body, then nothing more until the end.
ScriptedConnection stallHalfWay(const std::string& reply, std::size_t bodySize) {
    ScriptedConnection stall{reply};
    stall.cutAfter = reply.size() - bodySize / 2;
    stall.end = ScriptEnd::Stall;
    return stall;
}

// The reply sent up to half of its body, then the connection reset.
ScriptedConnection resetHalfWay(const std::string& reply, std::size_t bodySize) {
    ScriptedConnection cut = stallHalfWay(reply, bodySize);
    cut.end = ScriptEnd::Reset;
    return cut;
}

bool has(const std::string& request, const std::string& line) {
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

bool hasField(const std::string& request, const std::string& name) {
    return request.find("\r\n" + name + ":") != std::string::npos;
}

class CutBodies : public ::testing::Test {
  protected:
    void SetUp() override {
        work = makeTempDir("cut-bodies");
        ASSERT_FALSE(work.empty());
        ASSERT_EQ(server.start(), 0);
        url = server.url("/big.bin");
    }

    void TearDown() override {
        server.stop();
        removeTree(work);
    }

    ProgramRun programFor(const std::vector<std::string>& options) const {
        ProgramRun program;
        program.workDir = work;
        program.args = {"-N1", "-Y0", "-Tdata"};
        program.args.insert(program.args.end(), options.begin(), options.end());
        program.args.push_back(url);
        return program;
    }

    ProgramResult run(const std::vector<std::string>& options = {}) {
        return runProgram(programFor(options));
    }

    // A run stopped by `signal` once `requests` more have come: the bytes
    // sent before a stall have gone out by then, and a moment later they
    // have arrived, in the body's buffer if not yet on disk.
    ProgramResult runStopped(const std::vector<std::string>& options, std::size_t requests,
                             int signal = SIGINT) {
        ProgramRun program = programFor(options);
        const std::size_t before = server.requests().size();
        program.interruptSignal = signal;
        program.interruptWhen = [this, before, requests] {
            if (server.requests().size() < before + requests)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return true;
        };
        return runProgram(program);
    }

    std::string stored() const { return work + "/data/127.0.0.1/big.bin"; }
    std::vector<std::string> kept() const { return keptBodies(work + "/data"); }
    std::string lastRequest() const { return server.requests().back(); }

    // A first run whose body is reset half-way: nothing under the item's
    // name, the bytes that came kept apart. Their count.
    std::size_t cutFirstRun(const std::string& reply, std::size_t bodySize,
                            std::vector<std::string> options = {}) {
        server.add(resetHalfWay(reply, bodySize));
        const ProgramResult result = run(std::move(options));
        EXPECT_FALSE(std::filesystem::exists(stored())) << result.out;
        const std::vector<std::string> bodies = kept();
        EXPECT_EQ(bodies.size(), 1u) << result.out;
        return bodies.empty() ? 0 : bodies[0].size();
    }

    std::string work;
    std::string url;
    ScriptedServer server;
};

TEST_F(CutBodies, TheNextRunAsksForTheRestAndStoresTheWholeBody) {
    const std::string body = bodyOf(3 << 20, 1);
    const std::size_t n = cutFirstRun(okReply(body, STRONG), body.size());
    ASSERT_GT(n, 0u);
    EXPECT_TRUE(kept()[0] == body.substr(0, n));

    server.add({rangeReply(body, n, body.size(), STRONG)});
    const ProgramResult again = run();
    EXPECT_EQ(again.exitCode, 0) << again.out;
    const std::string request = lastRequest();
    EXPECT_TRUE(has(request, "Range: bytes=" + std::to_string(n) + "-")) << request;
    EXPECT_TRUE(has(request, "If-Range: \"v1\"")) << request;
    EXPECT_TRUE(has(request, "Accept-Encoding: identity")) << request;
    EXPECT_TRUE(readFile(stored()) == body) << "byte for byte the whole body";
    EXPECT_TRUE(kept().empty());
    // Stored, it is a file like any other, no longer its owner's alone.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat status {};
    ASSERT_EQ(stat(stored().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);

    // The journal holds the item as a 200 would have left it, with its tag,
    // and no kept body.
    JournalAfter after(work + "/data");
    Journal* journal = after.journal;
    ASSERT_NE(journal, nullptr);
    const std::optional<JournalItem> item = journalFindItem(journal, url);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->status, 200);
    EXPECT_EQ(item->etag, "\"v1\"");
    EXPECT_EQ(item->size, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(journalKeptBodies(journal).size(), 0u);
}

// Stop (a signal, as the console takes it) ends a run in the middle of a
// body: what came is kept, and the next run goes on with it.
TEST_F(CutBodies, AStoppedRunKeepsWhatCameForTheNextToGoOnWith) {
    const std::string body = bodyOf(2 << 20, 8);
    const std::string reply = okReply(body, STRONG);
    const std::size_t half = body.size() / 2;
    server.add(stallHalfWay(reply, body.size()));
    const ProgramResult stopped = runStopped({}, 1, SIGTERM);
    EXPECT_EQ(stopped.signal, 0) << "the program's own stop path";
    EXPECT_FALSE(std::filesystem::exists(stored()));
    const std::vector<std::string> bodies = kept();
    ASSERT_EQ(bodies.size(), 1u) << stopped.out;
    EXPECT_TRUE(bodies[0] == body.substr(0, half)) << bodies[0].size() << " bytes kept";

    server.add({rangeReply(body, half, body.size(), STRONG)});
    EXPECT_EQ(run().exitCode, 0);
    EXPECT_TRUE(has(lastRequest(), "Range: bytes=" + std::to_string(half) + "-")) << lastRequest();
    EXPECT_TRUE(readFile(stored()) == body);
    EXPECT_TRUE(kept().empty());
}

// Fetching ahead, Stop cuts the items behind the current one too: they are
// never committed, but what came of them is kept for the next run as well.
TEST_F(CutBodies, FetchingAheadEveryItemStopCutIsKept) {
    const std::string body = bodyOf(1 << 20, 10);
    const std::string reply = okReply(body, STRONG);
    url = server.url("/index.html");
    const std::string page = "<a href=\"a.bin\">a</a><a href=\"b.bin\">b</a>";
    server.addFor("/index.html", {okReply(page, "Content-Type: text/html\r\n")});
    for (const char* path : {"/a.bin", "/b.bin"})
        server.addFor(path, stallHalfWay(reply, body.size()));
    runStopped({"-N4", "-Ls"}, 3);
    ASSERT_EQ(kept().size(), 2u);

    const std::size_t half = body.size() - body.size() / 2;
    for (const char* path : {"/a.bin", "/b.bin"})
        server.addFor(path, {rangeReply(body, half, body.size(), STRONG)});
    const std::size_t before = server.requests().size();
    const ProgramResult again = run({"-Ls"});
    EXPECT_EQ(again.exitCode, 0) << again.out;
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2) << again.out;
    for (std::size_t i = before; i < requests.size(); ++i)
        EXPECT_TRUE(has(requests[i], "Range: bytes=" + std::to_string(half) + "-")) << requests[i];
    for (const char* name : {"a.bin", "b.bin"})
        EXPECT_TRUE(readFile(work + "/data/127.0.0.1/" + std::string(name)) == body) << name;
    EXPECT_TRUE(kept().empty());
}

// A job started afresh, by -Z or by other admitting options, goes on with
// nothing its earlier runs kept.
TEST_F(CutBodies, AJobStartedAfreshForgetsWhatItsEarlierRunKept) {
    const std::string body = bodyOf(1 << 20, 9);
    int n = 0;
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-Z"}, std::vector<std::string>{"-D5"}}) {
        SCOPED_TRACE(options[0]);
        url = server.url("/fresh" + std::to_string(n++) + ".bin");
        server.add(stallHalfWay(okReply(body, STRONG), body.size()));
        runStopped({}, 1);
        ASSERT_EQ(kept().size(), 1u);

        server.add({okReply(body, STRONG)});
        EXPECT_EQ(run(options).exitCode, 0);
        EXPECT_FALSE(hasField(lastRequest(), "Range")) << lastRequest();
        EXPECT_TRUE(kept().empty());
    }
}

// A server that closes after fewer bytes than it announced cut the body as a
// reset does; the retry in the same run goes on with what came.
TEST_F(CutBodies, TheRetryOfTheSameRunGoesOnWithWhatItsAttemptKept) {
    const std::string body = bodyOf(2 << 20, 2);
    const std::string reply = okReply(body, STRONG);
    const std::size_t half = body.size() / 2;
    ScriptedConnection shortOne{reply};
    shortOne.cutAfter = reply.size() - half;
    server.add(shortOne);
    server.add({rangeReply(body, body.size() - half, body.size(), STRONG)});
    const ProgramResult result = run({"-Y1"});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.out.find("bytes instead. Liar!"), std::string::npos) << result.out;
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(hasField(requests[0], "Range")) << requests[0];
    EXPECT_TRUE(has(requests[1], "Range: bytes=" + std::to_string(body.size() - half) + "-"))
        << requests[1];
    EXPECT_TRUE(readFile(stored()) == body);
    EXPECT_TRUE(kept().empty());
}

// How far back the If-Range goes: a strong tag, else a date at least a
// second older than the reply's own; a weak tag or a date of the second the
// reply was served in leave no way to tell versions apart, and the item is
// fetched whole, as it is when its first reply gave no length to complete.
TEST_F(CutBodies, IfRangeIsAStrongTagOrADateOlderThanTheReply) {
    const struct {
        const char* name;
        std::string validators;
        std::string ifRange; // empty: no Range at all
        bool chunked = false;
    } cases[] = {
        {"strong tag", STRONG, "\"v1\""},
        {"weak tag, older date",
         "ETag: W/\"v1\"\r\nLast-Modified: " + LAST_MODIFIED + "\r\nDate: " + SERVED + "\r\n",
         LAST_MODIFIED},
        {"weak tag, date of the reply",
         "ETag: W/\"v1\"\r\nLast-Modified: " + SERVED + "\r\nDate: " + SERVED + "\r\n", ""},
        {"no validator", "", ""},
        {"strong tag, no length", STRONG, "", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        url = server.url("/big" + std::to_string(n++) + ".bin");
        removeTree(work + "/data");
        const std::string body = bodyOf(1 << 20, 3);
        const std::size_t cut =
            cutFirstRun(c.chunked ? chunkedReply(body, c.validators) : okReply(body, c.validators),
                        body.size());
        server.add({okReply(body, c.validators)});
        const ProgramResult again = run();
        EXPECT_EQ(again.exitCode, 0) << again.out;
        const std::string request = lastRequest();
        if (c.ifRange.empty()) {
            EXPECT_FALSE(hasField(request, "Range")) << request;
            EXPECT_FALSE(hasField(request, "If-Range")) << request;
        } else {
            EXPECT_TRUE(has(request, "Range: bytes=" + std::to_string(cut) + "-")) << request;
            EXPECT_TRUE(has(request, "If-Range: " + c.ifRange)) << request;
        }
        EXPECT_TRUE(readFile(work + "/data/127.0.0.1/big" + std::to_string(n - 1) + ".bin") ==
                    body);
        EXPECT_TRUE(kept().empty()) << "fetched whole, the kept body goes";
    }
}

// A reply that does not go on with the kept bytes starts the item over: a
// 200 replaces them at once, a 206 of other bytes or of another whole and a
// 416 have the item asked for again without a Range.
TEST_F(CutBodies, AReplyThatDoesNotContinueTheKeptBytesStartsOver) {
    const std::string body = bodyOf(1 << 20, 4);
    const std::string changed = bodyOf(1 << 20, 5);
    const std::string newTag = "ETag: \"v2\"\r\n";
    struct Case {
        const char* name;
        // The replies on the second run's connection, given the kept length.
        std::function<std::vector<std::string>(std::size_t)> replies;
        std::string result;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"changed tag: a 200",
         [&](std::size_t) { return std::vector<std::string>{okReply(changed, newTag)}; }, changed,
         1},
        {"a range that starts elsewhere",
         [&](std::size_t n) {
             return std::vector<std::string>{rangeReply(body, n + 1, body.size(), STRONG),
                                             okReply(body, STRONG)};
         },
         body, 2},
        {"a range of another whole",
         [&](std::size_t n) {
             return std::vector<std::string>{rangeReply(body, n, body.size() + 1, STRONG),
                                             okReply(body, STRONG)};
         },
         body, 2},
        {"416",
         [&](std::size_t) {
             return std::vector<std::string>{
                 header("416 Range Not Satisfiable", "Content-Range: bytes */" +
                                                         std::to_string(body.size()) +
                                                         "\r\nContent-Length: 0\r\n"),
                 okReply(body, STRONG)};
         },
         body, 2},
        {"garbled Content-Range",
         [&](std::size_t) {
             return std::vector<std::string>{header("206 Partial Content",
                                                    "Content-Range: bytes x-y/z\r\nContent-Length: "
                                                    "3\r\n") +
                                                 "abc",
                                             okReply(body, STRONG)};
         },
         body, 2},
        // The item fails (the run has no retries): nothing is stored, and
        // nothing kept of it either.
        {"more than the whole, to the close",
         [&](std::size_t n) {
             return std::vector<std::string>{
                 header("206 Partial Content", "Content-Range: bytes " + std::to_string(n) + "-" +
                                                   std::to_string(body.size() - 1) + "/" +
                                                   std::to_string(body.size()) +
                                                   "\r\nConnection: close\r\n") +
                 body.substr(n) + "more"};
         },
         "", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        url = server.url("/item" + std::to_string(n++) + ".bin");
        const std::size_t cut = cutFirstRun(okReply(body, STRONG), body.size());
        std::vector<std::string> replies = c.replies(cut);
        ScriptedConnection second{replies[0]};
        second.more.assign(replies.begin() + 1, replies.end());
        server.add(second);
        const std::size_t before = server.requests().size();
        const ProgramResult again = run();
        EXPECT_EQ(again.exitCode, c.result.empty() ? 3 : 0) << again.out;
        const std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), before + c.requests) << again.out;
        EXPECT_TRUE(hasField(requests[before], "Range")) << requests[before];
        if (c.requests > 1) {
            EXPECT_FALSE(hasField(requests.back(), "Range")) << requests.back();
        }
        const std::string path = work + "/data/127.0.0.1/item" + std::to_string(n - 1) + ".bin";
        EXPECT_EQ(std::filesystem::exists(path), !c.result.empty());
        EXPECT_TRUE(readFile(path) == c.result);
        EXPECT_TRUE(kept().empty());
    }
}

// A coded body's decoded bytes are no beginning of what a range counts: it
// is dropped, and fetched whole again. A body cut by the size limit is
// dropped too.
TEST_F(CutBodies, CodedBodiesAndBodiesPastTheLimitAreNotKept) {
    const std::string text = bodyOf(256 << 10, 6);
    const std::string gzip = encodeWith(Encoder::Gzip, text);
    server.add(resetHalfWay(okReply(gzip, STRONG + "Content-Encoding: gzip\r\n"), gzip.size()));
    run();
    EXPECT_FALSE(std::filesystem::exists(stored()));
    EXPECT_TRUE(kept().empty());
    server.add({okReply(gzip, STRONG + "Content-Encoding: gzip\r\n")});
    EXPECT_EQ(run().exitCode, 0);
    EXPECT_FALSE(hasField(lastRequest(), "Range")) << lastRequest();
    EXPECT_TRUE(has(lastRequest(), "Accept-Encoding: gzip, deflate, br, zstd")) << lastRequest();
    EXPECT_TRUE(readFile(stored()) == text);

    std::filesystem::remove(stored());
    ScriptedConnection endless{header("200 OK", "") + std::string(200000, 'e')};
    server.add(endless);
    const ProgramResult limited = run({"-S10000"});
    EXPECT_NE(limited.out.find("Max size reached, stopping download"), std::string::npos)
        << limited.out;
    EXPECT_FALSE(std::filesystem::exists(stored()));
    EXPECT_TRUE(kept().empty());
}

// The classic mode asks as it always has: its cut bodies are kept apart all
// the same, and fetched whole again.
TEST_F(CutBodies, TheClassicModeKeepsCutBodiesApartAndFetchesThemWhole) {
    const std::string body = bodyOf(1 << 20, 7);
    const std::string classic =
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + STRONG +
        "\r\n" + body;
    cutFirstRun(classic, body.size(), {"-N0"});
    server.add({classic});
    EXPECT_EQ(run({"-N0", "-U"}).exitCode, 0);
    const std::string request = lastRequest();
    EXPECT_EQ(request.rfind("GET /big.bin HTTP/1.0\r\n", 0), 0u) << request;
    EXPECT_FALSE(hasField(request, "Range")) << request;
    EXPECT_FALSE(hasField(request, "If-None-Match")) << request;
    EXPECT_TRUE(readFile(stored()) == body);
    EXPECT_TRUE(kept().empty());
}

// With -U a persistent connection asks by the stored copy's tag beside its
// date, also for a server that sends a tag alone; 304 keeps the copy.
TEST_F(CutBodies, IfNoneMatchAsksWhetherTheStoredCopyIsCurrent) {
    const struct {
        const char* name;
        std::string validators;
        bool ifModifiedSince;
    } cases[] = {
        {"tag and date", STRONG, true},
        {"tag alone", "ETag: W/\"only\"\r\n", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        url = server.url("/page" + std::to_string(n++) + ".txt");
        const std::string path = work + "/data/127.0.0.1/page" + std::to_string(n - 1) + ".txt";
        server.add({okReply("first\n", c.validators)});
        ASSERT_EQ(run().exitCode, 0);
        const std::string tag = c.validators.substr(6, c.validators.find("\r\n") - 6);

        server.add({header("304 Not Modified", "Content-Length: 0\r\n")});
        EXPECT_EQ(run({"-U"}).exitCode, 0);
        const std::string request = lastRequest();
        EXPECT_TRUE(has(request, "If-None-Match: " + tag)) << request;
        EXPECT_EQ(hasField(request, "If-Modified-Since"), c.ifModifiedSince) << request;
        EXPECT_EQ(readFile(path), "first\n");

        server.add({okReply("second\n", c.validators)});
        EXPECT_EQ(run({"-U-"}).exitCode, 0);
        EXPECT_FALSE(hasField(lastRequest(), "If-None-Match")) << "without -U, asked whole";
        EXPECT_EQ(readFile(path), "second\n");
    }
}

} // namespace
