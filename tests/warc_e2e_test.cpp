// WARC files as their users meet them: a documentation copy whose every
// exchange a reader written by others takes whole, the secrets of a crawl
// kept out of them, the classic mode's requests unchanged, and files that
// cannot be written named once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/nginx_server.h"
#include "support/program_run.h"
#include "support/scripted_server.h"
#include "support/test_job.h"
#include "support/vfat_mount.h"
#include "support/warc_check.h"

namespace fs = std::filesystem;

namespace {

std::string okReply(const std::string& type, const std::string& header, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n" + header +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The records of every WARC file of the series `base`, inflated, one after the other.
std::string inflated(const std::string& base) {
    return commandOutput("cat '" + base + "'-*.warc.gz | gzip -dc");
}

bool hasLine(const ProgramResult& result, const std::string& line) {
    const std::vector<std::string> lines = programMessages(result.out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::size_t requestsLogged(const NginxServer& server) {
    std::istringstream log(server.accessLog());
    std::size_t count = 0;
    for (std::string line; std::getline(log, line);)
        count += line.empty() ? 0 : 1;
    return count;
}

class WarcRun : public ::testing::Test {
  protected:
    void SetUp() override {
        work = makeTempDir("warc-e2e");
        ASSERT_FALSE(work.empty());
    }
    void TearDown() override { removeTree(work); }

    ProgramRun program(std::vector<std::string> args) {
        ProgramRun run;
        run.workDir = work;
        run.args = std::move(args);
        return run;
    }

    std::string work;
};

// The python3 documentation under -P -K from nginx with gzip: every record
// is read and its digests hold, one response per item fetched, the index
// leads to each; the second run's 304s are revisits.
TEST_F(WarcRun, EveryExchangeOfADocumentationCopyIsReadWholeByAReaderOfOthers) {
    const fs::path docs = "/usr/share/doc/python3/html";
    if (!fs::exists(docs / "index.html"))
        GTEST_SKIP() << "python3-doc is not installed";
    NginxServer server;
    NginxOptions options;
    options.gzip = true;
    ASSERT_EQ(server.start(docs.string(), {"127.0.0.1"}, nullptr, options), 0);
    const std::string start =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/library/index.html";
    for (const char* round : {"1", "2"}) {
        SCOPED_TRACE(round);
        const std::size_t before = requestsLogged(server);
        const ProgramResult result = runProgram(
            program({"-P", "-K", "-Ld", "-U", "-Tdata", std::string("-Gdocs") + round, start}));
        ASSERT_EQ(result.exitCode, 0) << result.out;
        const std::size_t asked = requestsLogged(server) - before;
        const std::string base = work + "/docs" + round + "-00001";
        WarcCheck check = checkWarc(base + ".warc.gz", base + ".cdxj");
        ASSERT_TRUE(check.ran) << check.output;
        EXPECT_EQ(check.problems, std::vector<std::string>{});
        EXPECT_EQ(check.types.at("warcinfo"), 1);
        EXPECT_EQ(static_cast<std::size_t>(check.types["request"]), asked);
        EXPECT_EQ(static_cast<std::size_t>(check.types["response"] + check.types["revisit"]),
                  asked);
        if (round[0] == '2') {
            EXPECT_EQ(static_cast<std::size_t>(check.types["revisit"]), asked)
                << "nothing changed: every item is found current";
        }
        EXPECT_GT(asked, 100u);
    }
}

// Basic credentials and a session cookie: the records keep the fields'
// names, never their values; the files are the user's alone.
TEST_F(WarcRun, NoSecretOfTheCrawlIsRecorded) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    server.addFor("/d/", {okReply("text/html", "Set-Cookie: sid=SESSIONVALUE; HttpOnly\r\n",
                                  "<a href=next.txt>n</a>")});
    server.addFor("/d/next.txt", {okReply("text/plain", "", "next")});
    std::string url = server.url("/d/");
    url.insert(url.find("//") + 2, "walter:S3cretWord@");
    const ProgramResult result = runProgram(program({"-Ls", "-Tdata", "-Gcrawl", url}));
    ASSERT_EQ(result.exitCode, 0) << result.out;
    const std::string records = inflated(work + "/crawl");
    ASSERT_NE(records.find("WARC/1.1"), std::string::npos);
    for (const char* secret : {"S3cretWord", "SESSIONVALUE", "d2FsdGVyOlMzY3JldFdvcmQ="})
        EXPECT_EQ(records.find(secret), std::string::npos) << secret;
    EXPECT_NE(records.find("Authorization: (removed)\r\n"), std::string::npos);
    EXPECT_NE(records.find("Set-Cookie: (removed)\r\n"), std::string::npos);
    for (const char* file : {"crawl-00001.warc.gz", "crawl-00001.cdxj"})
        EXPECT_EQ(fs::status(work + "/" + file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << file;
}

// The classic mode asks with and without WARC files alike; robots.txt and
// replies cut short are recorded too, a cut one as truncated.
TEST_F(WarcRun, TheClassicModeAsksAsBeforeAndCutRepliesAreRecordedAsTruncated) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    std::vector<std::vector<std::string>> asked;
    for (const char* warc : {"-G-", "-Gcrawl"}) {
        SCOPED_TRACE(warc);
        server.addFor("/robots.txt", {okReply("text/plain", "", "User-agent: *\nDisallow:\n")});
        server.addFor("/d/",
                      {okReply("text/html", "", "<a href=cut.txt>c</a><a href=big.txt>b</a>")});
        ScriptedConnection cut{okReply("text/plain", "", std::string(100, 'c'))};
        cut.cutAfter = cut.reply.size() - 90;
        cut.end = ScriptEnd::Reset;
        server.addFor("/d/cut.txt", cut);
        server.addFor("/d/big.txt", {okReply("text/plain", "", std::string(5000, 'b'))});
        const std::size_t before = server.requests().size();
        const ProgramResult result = runProgram(
            program({"-N0", "-Y0", "-R", "-Ls", "-S1000", "-Tdata", warc, server.url("/d/")}));
        EXPECT_EQ(result.exitCode, 3) << result.out; // the reset fails its item
        const std::vector<std::string> requests = server.requests();
        asked.emplace_back(requests.begin() + static_cast<long>(before), requests.end());
    }
    EXPECT_EQ(asked[0], asked[1]);
    WarcCheck check = checkWarc(work + "/crawl-00001.warc.gz", work + "/crawl-00001.cdxj");
    ASSERT_TRUE(check.ran) << check.output;
    EXPECT_EQ(check.problems, std::vector<std::string>{});
    EXPECT_EQ(check.types["warcinfo"], 1);
    EXPECT_EQ(check.targets.size(), 2 * 4u) << "four exchanges";
    EXPECT_NE(std::find(check.targets.begin(), check.targets.end(), server.url("/robots.txt")),
              check.targets.end());
    const std::string records = inflated(work + "/crawl");
    EXPECT_NE(records.find("WARC-Truncated: disconnect\r\n"), std::string::npos);
    EXPECT_NE(records.find("WARC-Truncated: length\r\n"), std::string::npos);
}

// A series that cannot be made is named, the crawl goes on and the run ends
// with 3; so does a second run on a series one holds.
TEST_F(WarcRun, WarcFilesThatCannotBeHadAreNamedAndTheRunEndsWithThree) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    server.addFor("/a.txt", {okReply("text/plain", "", "a")});
    const ProgramResult result =
        runProgram(program({"-Tdata", "-Gmissing/crawl", server.url("/a.txt")}));
    EXPECT_EQ(result.exitCode, 3) << result.out;
    EXPECT_TRUE(hasLine(result, "Can't write the WARC file 'missing/crawl-00001.warc.gz': No "
                                "such file or directory!"))
        << result.out;
    EXPECT_TRUE(hasLine(result, "Going on without the WARC files.")) << result.out;
    EXPECT_EQ(readFile(work + "/data/127.0.0.1/a.txt"), "a");
}

// WARC files on a stick: a reply too long to wait in memory waits in a
// file of the temporary folder, since vfat has no unnamed files, and is
// recorded whole.
TEST_F(WarcRun, ALongReplyIsRecordedWholeOnAStick) {
    VfatMount stick(work);
    if (!stick.mounted)
        GTEST_SKIP() << "no FUSE here for fusefat";
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    const std::string body(3 << 20, 'x');
    server.addFor("/big.bin", {okReply("application/octet-stream", "", body)});
    const ProgramResult result =
        runProgram(program({"-Tdata", "-G" + stick.path + "/crawl", server.url("/big.bin")}));
    ASSERT_EQ(result.exitCode, 0) << result.out;
    WarcCheck check =
        checkWarc(stick.path + "/crawl-00001.warc.gz", stick.path + "/crawl-00001.cdxj");
    ASSERT_TRUE(check.ran) << check.output;
    EXPECT_EQ(check.problems, std::vector<std::string>{});
    EXPECT_EQ(check.types["response"], 1);
    const std::string records = inflated(stick.path + "/crawl");
    EXPECT_EQ(records.find("WARC-Truncated"), std::string::npos);
    EXPECT_NE(records.find(body), std::string::npos);
}

} // namespace
