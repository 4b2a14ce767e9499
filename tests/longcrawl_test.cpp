// A crawl of a generated site of 2,000 pages in one job with the default
// options: every page and image is stored once and whole, and Stop (Ctrl+C in
// the console) in the middle ends the crawl with what it stored intact. The
// crawl of 100,000 pages, with its time and memory, is bench/longcrawl.py.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/local_servers.h"
#include "support/program_run.h"

namespace {

class LongCrawl : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir("longcrawl");
        ASSERT_FALSE(root.empty());
        site = root + "/site";
        std::string generate = "python3 '" + std::string(QUILL_SOURCE_DIR) +
                               "/bench/sitegen.py' '" + site + "' 2000 >/dev/null";
        ASSERT_EQ(std::system(generate.c_str()), 0);
        ASSERT_EQ(server.startHttpServer(site), 0) << "python3's http.server must start";
        start = "http://127.0.0.1:" + std::to_string(server.port()) + "/index.html";
    }
    void TearDown() override {
        server.stop();
        removeTree(root);
    }

    ProgramRun crawlIn(const std::string& name) {
        ProgramRun run;
        run.workDir = root + "/" + name;
        EXPECT_EQ(mkdir(run.workDir.c_str(), 0755), 0);
        run.args = {"-Tdata", start};
        run.timeLimitSeconds = 240;
        return run;
    }
    // Stored files that are not byte for byte the site's.
    std::vector<std::string> notWhole(const std::string& work) {
        std::vector<std::string> differing;
        for (const std::string& file : filesBelow(work + "/data/127.0.0.1")) {
            if (readFile(work + "/data/127.0.0.1/" + file) != readFile(site + "/" + file))
                differing.push_back(file);
        }
        return differing;
    }

    std::string root;
    std::string site;
    std::string start;
    LocalServer server;
};

TEST_F(LongCrawl, EveryPageIsStoredOnceAndWhole) {
    ProgramRun run = crawlIn("full");
    ProgramResult result = runProgram(run);

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(filesBelow(run.workDir + "/data/127.0.0.1"), filesBelow(site));
    EXPECT_EQ(notWhole(run.workDir), std::vector<std::string>{});
    std::map<std::string, int> tried;
    int done = 0;
    for (const std::string& line : programMessages(result.out)) {
        if (line.rfind("Trying '", 0) == 0)
            tried[line] += 1;
        done += line == "Done." ? 1 : 0;
    }
    EXPECT_GE(tried.size(), 2020u);
    for (const auto& [line, count] : tried)
        EXPECT_EQ(count, 1) << line;
    EXPECT_EQ(done, 1);
}

TEST_F(LongCrawl, StopInTheMiddleEndsTheCrawlAndKeepsWhatWasStored) {
    ProgramRun run = crawlIn("stopped");
    run.interruptWhenOutputHas =
        "Trying 'http://127.0.0.1:" + std::to_string(server.port()) + "/d5/";
    double afterStop = -1;
    run.secondsAfterInterrupt = &afterStop;
    ProgramResult result = runProgram(run);

    EXPECT_EQ(result.exitCode, 0) << result.err;
    ASSERT_GE(afterStop, 0) << "Stop was never pressed";
    // The bound of a second is the benchmark's; here Stop only has to work.
    EXPECT_LT(afterStop, 5.0);
    std::vector<std::string> messages = programMessages(result.out);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Done.");
    std::size_t stored = filesBelow(run.workDir + "/data/127.0.0.1").size();
    EXPECT_GT(stored, 0u);
    EXPECT_LT(stored, filesBelow(site).size());
    // The default mode has up to four items in transfer, one per connection.
    EXPECT_LE(notWhole(run.workDir).size(), 4u) << "only the items in transfer may be cut";
}

} // namespace
