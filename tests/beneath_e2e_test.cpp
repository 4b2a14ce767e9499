// Symbolic links planted in the data directory, as anyone who may write to a
// shared one can plant them: a directory link to a folder elsewhere and a
// file link to a file elsewhere. Storing, the dates read for -U, the link
// scan and -K's conversion never follow them, and the item says so; the data
// directory itself may be a link. Each crawl runs with openat2 and with the
// walk of a kernel without it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "support/crawl_run.h"
#include "support/files.h"
#include "support/program_run.h"
#include "support/scripted_server.h"

namespace {

const char OUTSIDE_DATE[] = "Sat, 01 Jan 2000 00:00:00 GMT";

std::string reply(const std::string& status, const std::string& type, const std::string& body) {
    return "HTTP/1.0 " + status + "\r\nContent-Type: " + type +
           "\r\nLast-Modified: Mon, 03 Jan 2000 00:00:00 GMT\r\n\r\n" + body;
}

std::string refusal(const std::string& link) {
    return "Not following the symbolic link '" + link + "' in the data directory!";
}

class PlantedLinks : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        forceBeneathWalk(GetParam());
        top = makeTempDir("planted");
        ASSERT_FALSE(top.empty());
        data = top + "/data";
        outside = top + "/elsewhere";
        items = data + "/127.0.0.1/d";
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((data + "/127.0.0.1").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(items.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
        writeFile(outside + "/file", "<a href=/d/from-outside.html>o</a>");
        writeFile(outside + "/x.html", "<a href=/d/from-outside.html>o</a>");
        // The date a -U run would ask with if it read the file through the link.
        std::string date =
            std::string("\xFD\xFF") + char(sizeof OUTSIDE_DATE - 1) + '\0' + OUTSIDE_DATE;
        ASSERT_EQ(setxattr((outside + "/file").c_str(), "user.HTTP.LMODIFIED", date.data(),
                           date.size(), 0),
                  0);
        ASSERT_EQ(symlink(outside.c_str(), (items + "/sub").c_str()), 0);
        ASSERT_EQ(symlink((outside + "/file").c_str(), (items + "/x.html").c_str()), 0);
        settings.dataPath = data;
        settings.flags = OPT_FOLLOW_LINKS;
        settings.logMask = LOG_NORMAL | LOG_INFO | LOG_REPLIES;
        // The classic mode: the scripted replies go to the items one by one, in order.
        settings.web.connections = 0;
        ASSERT_EQ(server.start(), 0);
    }
    void TearDown() override {
        server.stop();
        // The outside stays byte for byte, dates and all, and gains nothing.
        EXPECT_EQ(filesBelow(outside), (std::vector<std::string>{"file", "x.html"}));
        EXPECT_EQ(readFile(outside + "/file"), "<a href=/d/from-outside.html>o</a>");
        EXPECT_EQ(readFile(outside + "/x.html"), "<a href=/d/from-outside.html>o</a>");
        char date[64] = {};
        EXPECT_EQ(getxattr((outside + "/file").c_str(), "user.HTTP.LMODIFIED", date, sizeof date),
                  static_cast<ssize_t>(4 + sizeof OUTSIDE_DATE - 1));
        EXPECT_EQ(std::string(date + 4), OUTSIDE_DATE);
        EXPECT_LT(listxattr(outside.c_str(), nullptr, 0), 1);
        // Neither link was replaced or moved.
        char target[4096] = {};
        EXPECT_GT(readlink((items + "/x.html").c_str(), target, sizeof target), 0);
        EXPECT_EQ(std::string(target), outside + "/file");
        forceBeneathWalk(false);
        removeTree(top);
    }

    JobRecord crawl() { return runner.run(settings, server.url("/d/index.html")); }

    std::string top, data, outside, items;
    Settings settings{};
    ScriptedServer server;
    JobRunner runner;
};

INSTANTIATE_TEST_SUITE_P(Resolution, PlantedLinks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Openat2"; });

TEST_P(PlantedLinks, StoringFailsTheItemAndWritesNothingElsewhere) {
    for (const int convert : {0, 1}) {
        SCOPED_TRACE(convert != 0 ? "browser names" : "classic names");
        settings.web.convert = convert;
        server.addReply(reply("200 OK", "text/html",
                              "<a href=sub/x.html>1</a><a href=x.html>2</a><a href=ok.txt>3</a>"));
        server.addReply(reply("200 OK", "text/html", "written through the directory link"));
        server.addReply(reply("200 OK", "text/html", "written through the file link"));
        server.addReply(reply("200 OK", "text/plain", "ok"));
        const JobRecord record = crawl();
        EXPECT_TRUE(hasLine(record, refusal(items + "/sub"))) << joinLines(record.lines);
        EXPECT_TRUE(hasLine(record, refusal(items + "/x.html"))) << joinLines(record.lines);
        EXPECT_EQ(record.last.itemsFailed, 2);
        EXPECT_EQ(readFile(items + "/ok.txt"), "ok");
        // No part file was left beside the links.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(items))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"index.html", "ok.txt", "sub", "x.html"}));
    }
}

// The stored copies a -U run asks about are the links' targets: no date is
// read through them, a 304 leaves nothing to scan or convert through them,
// and the page that refers to them keeps the absolute URLs.
TEST_P(PlantedLinks, DatesScanAndConversionNeverReadThroughALink) {
    settings.flags |= OPT_MODIFIED_ONLY;
    settings.web.convert = 1;
    server.addReply(reply("200 OK", "text/html", "<a href=sub/x.html>1</a><a href=x.html>2</a>"));
    server.addReply("HTTP/1.0 304 Not Modified\r\n\r\n");
    server.addReply("HTTP/1.0 304 Not Modified\r\n\r\n");
    const JobRecord record = crawl();
    for (const std::string& request : server.requests())
        EXPECT_EQ(request.find("If-Modified-Since"), std::string::npos) << request;
    EXPECT_EQ(server.requests().size(), 3u) << "nothing linked from outside was asked for";
    EXPECT_GE(countLines(record, refusal(items + "/sub")), 1) << joinLines(record.lines);
    EXPECT_GE(countLines(record, refusal(items + "/x.html")), 1) << joinLines(record.lines);
    EXPECT_EQ(readFile(items + "/index.html"), "<a href=" + server.url("/d/sub/x.html") +
                                                   ">1</a><a href=" + server.url("/d/x.html") +
                                                   ">2</a>");
}

// The data directory may be a link, and so may the path to it.
TEST_P(PlantedLinks, ADataDirectoryThatIsALinkWorksAsBefore) {
    ASSERT_EQ(symlink(data.c_str(), (top + "/datalink").c_str()), 0);
    settings.dataPath = top + "/datalink";
    server.addReply(reply("200 OK", "text/html", "<a href=ok.txt>1</a>"));
    server.addReply(reply("200 OK", "text/plain", "ok"));
    JobRecord record = crawl();
    EXPECT_EQ(record.last.itemsFailed, 0) << joinLines(record.lines);
    EXPECT_EQ(readFile(items + "/ok.txt"), "ok");
    settings.flags |= OPT_MODIFIED_ONLY;
    server.addReply("HTTP/1.0 304 Not Modified\r\n\r\n");
    server.addReply("HTTP/1.0 304 Not Modified\r\n\r\n");
    record = crawl();
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[3].find("If-Modified-Since: Mon, 03 Jan 2000 00:00:00 GMT"),
              std::string::npos)
        << requests[3];
}

// The program's exit code says an item could not be written.
TEST(PlantedLinksProgram, TheRefusedItemIsAWriteFailure) {
    const std::string top = makeTempDir("planted-exit");
    ASSERT_FALSE(top.empty());
    const std::string data = top + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((data + "/127.0.0.1").c_str(), 0755), 0);
    ASSERT_EQ(symlink(top.c_str(), (data + "/127.0.0.1/sub").c_str()), 0);
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    server.addReply(reply("200 OK", "text/plain", "written through the link"));
    ProgramRun run;
    run.workDir = top;
    run.args = {"-T" + data, server.url("/sub/x.txt")};
    const ProgramResult result = runProgram(run);
    server.stop();
    EXPECT_EQ(result.exitCode, 3) << result.out;
    const std::vector<std::string> lines = programMessages(result.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), refusal(data + "/127.0.0.1/sub")), lines.end())
        << result.out;
    struct stat status {};
    EXPECT_NE(stat((top + "/x.txt").c_str(), &status), 0);
    removeTree(top);
}

} // namespace
