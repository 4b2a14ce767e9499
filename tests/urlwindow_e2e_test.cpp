// A crawl whose list outgrows the window kept in memory: the journal holds
// the rest, and the crawl asks for every page once, in the order it always
// has, also when it is stopped and taken up again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "core/urllist.h"
#include "support/crawl_run.h"
#include "support/files.h"
#include "support/nginx_server.h"
#include "support/test_job.h"

namespace {

constexpr int PAGES = 300;

// The request targets of the access log's lines, in order.
std::vector<std::string> targets(const std::string& log) {
    std::vector<std::string> paths;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("GET "))
            paths.push_back(line.substr(4, line.find(' ', 4) - 4));
    }
    return paths;
}

class UrlWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        work = makeTempDir("urlwindow");
        ASSERT_FALSE(work.empty());
        ASSERT_EQ(std::system(("python3 '" QUILL_SOURCE_DIR "/bench/sitegen.py' '" + work +
                               "/site' " + std::to_string(PAGES) + " >/dev/null")
                                  .c_str()),
                  0);
        ASSERT_EQ(server.start(work + "/site"), 0);
    }
    void TearDown() override {
        setUrlWindow(URL_WINDOW, URL_RECENT);
        server.stop();
        removeTree(work);
    }

    // The requests of one crawl into `data`, with a window of `window` URLs.
    std::vector<std::string> crawl(const std::string& data, std::size_t window,
                                   std::uint32_t connections, int stopAfter = 0) {
        setUrlWindow(window, window * 2);
        Settings settings{};
        settings.dataPath = work + "/" + data;
        settings.flags = OPT_FOLLOW_LINKS | OPT_IMAGES | SCOPE_SAME_SERVER;
        settings.web.connections = connections;
        const std::size_t before = targets(server.accessLog()).size();
        JobRunner runner;
        std::thread stopper;
        if (stopAfter > 0) {
            stopper = std::thread([&] {
                while (targets(server.accessLog()).size() < before + stopAfter)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                runner.pressStop();
            });
        }
        runner.run(settings, "http://127.0.0.1:" + std::to_string(server.port()) + "/index.html");
        if (stopper.joinable())
            stopper.join();
        const std::vector<std::string> all = targets(server.accessLog());
        return {all.begin() + static_cast<long>(before), all.end()};
    }

    std::string work;
    NginxServer server;
};

std::size_t pagesBelow(const std::string& dir) {
    const std::vector<std::string> files = filesBelow(dir);
    return static_cast<std::size_t>(std::count_if(
        files.begin(), files.end(), [](const auto& f) { return f.ends_with(".html"); }));
}

TEST_F(UrlWindow, AListThatOutgrowsItsWindowAsksForEveryPageOnceInItsOrder) {
    const std::vector<std::string> unbounded = crawl("whole", URL_WINDOW, 0);
    ASSERT_GT(unbounded.size(), static_cast<std::size_t>(PAGES));
    const std::vector<std::string> windowed = crawl("window", 4, 0);
    EXPECT_EQ(windowed, unbounded);
    EXPECT_EQ(pagesBelow(work + "/window"), static_cast<std::size_t>(PAGES));
    // Fetching ahead over four connections: each once, whatever the order.
    std::vector<std::string> ahead = crawl("ahead", 4, 4);
    std::vector<std::string> sorted = unbounded;
    std::sort(ahead.begin(), ahead.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ahead, sorted);
    EXPECT_EQ(pagesBelow(work + "/ahead"), static_cast<std::size_t>(PAGES));
}

TEST_F(UrlWindow, AStoppedCrawlTakenUpAgainAsksForWhatIsLeftOnce) {
    const std::vector<std::string> first = crawl("data", 4, 4, PAGES / 2);
    ASSERT_LT(first.size(), static_cast<std::size_t>(PAGES));
    const std::vector<std::string> second = crawl("data", 4, 4);
    std::map<std::string, int> asked;
    for (const std::vector<std::string>* run : {&first, &second}) {
        for (const std::string& target : *run)
            ++asked[target];
    }
    int twice = 0;
    for (const auto& [target, count] : asked)
        twice += count > 1 ? 1 : 0;
    // Only what Stop found fetched ahead of its turn is asked again: two
    // items a connection to one server at most.
    EXPECT_LE(twice, 2 * 4) << "of " << asked.size();
    EXPECT_EQ(pagesBelow(work + "/data"), static_cast<std::size_t>(PAGES));
}

} // namespace
