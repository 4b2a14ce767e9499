// The batch's start URLs as a stream: what is read when, and what is handed out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/startlist.h"
#include "tests/support/files.h"
#include "tests/support/start_urls.h"

namespace {

namespace fs = std::filesystem;

class StartListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeTempDir("startlist");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        startListFree(list);
        fs::remove_all(dir);
    }

    std::string dir;
    StartList list;
};

TEST_F(StartListTest, ALongListFileIsReadOnlyAsFarAsItsUrlsAreTaken) {
    // Every tenth line repeats an earlier URL in another form.
    constexpr int LINES = 200000;
    const std::string path = dir + "/list.txt";
    {
        std::ofstream out(path);
        for (int i = 0; i < LINES; ++i)
            out << (i % 10 == 9 ? "HTTP://h:80/" + std::to_string(i - 5)
                                : "http://h/" + std::to_string(i))
                << "\n";
    }
    ASSERT_EQ(startListAddFile(list, path), 0);
    EXPECT_EQ(startListTake(list), "http://h/0");

    // What the file holds after the first take is still to come: it was not read yet.
    std::ofstream(path, std::ios::app) << "http://h/1\nhttp://h/last\n";
    const std::vector<std::string> urls = takeAllStartUrls(list);
    EXPECT_EQ(urls.size(), LINES - LINES / 10);
    EXPECT_EQ(urls.front(), "http://h/1");
    EXPECT_EQ(urls[7], "http://h/8");
    EXPECT_EQ(urls[8], "http://h/10");
    EXPECT_EQ(urls.back(), "http://h/last");
    EXPECT_FALSE(list.failed);
}

TEST_F(StartListTest, SourcesComeInTheirOrderAndAFileGoneBeforeItsTurnIsNamed) {
    const std::string first = dir + "/first.txt";
    const std::string gone = dir + "/gone.txt";
    writeFile(first, "http://b/\nhttp://a/\n");
    writeFile(gone, "http://c/\n");
    startListAddUrl(list, "http://a");
    ASSERT_EQ(startListAddFile(list, first), 0);
    ASSERT_EQ(startListAddFile(list, gone), 0);
    startListAddUrl(list, "http://d/");
    ASSERT_TRUE(startListAny(list));
    fs::remove(gone);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(takeAllStartUrls(list),
              (std::vector<std::string>{"http://a/", "http://b/", "http://d/"}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quillomat: cannot open the list file \"" + gone + "\": No such file or directory\n");
    EXPECT_TRUE(list.failed) << "the batch did not run all it was given";
}

// A pipe cannot be opened a second time: the one opened for the check is the
// one read, as its writer goes on writing.
TEST_F(StartListTest, AFifoIsReadAsItsWriterWrites) {
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::promise<void> firstTaken;
    std::thread writer([&] {
        std::ofstream out(fifo);
        out << "http://a/\n" << std::flush;
        firstTaken.get_future().wait_for(std::chrono::seconds(20));
        out << "http://b/\nhttp://a/\n";
    });
    ASSERT_EQ(startListAddFile(list, fifo), 0);
    EXPECT_EQ(startListTake(list), "http://a/");
    firstTaken.set_value();
    EXPECT_EQ(takeAllStartUrls(list), std::vector<std::string>{"http://b/"});
    writer.join();
}

} // namespace
