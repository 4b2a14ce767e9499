// The program as a user runs it without a display: a batch of start URLs from
// the command line, fetched from a real HTTP server, ending by itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/local_servers.h"
#include "support/program_run.h"

namespace {

// An empty line in the middle stays as an empty string, while a final line feed adds nothing:
// "a\n\nb\n" gives a, an empty string and b.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Gives each test a fresh directory tree and its own HTTP server on site, so the tests share no
// stored files or profiles. The program runs with work as its current directory and is usually
// told through -T to store under data, which SetUp names but does not create.
class BatchRun : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir("batch");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // empty root, whose paths would start at the top of the file system.
        ASSERT_FALSE(root.empty());
        site = root + "/site";
        work = root + "/work";
        data = root + "/data";
        ASSERT_EQ(mkdir(site.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        writeFile(site + "/page.html", "<html><body>page</body></html>\n");
        writeFile(site + "/other.txt", "other\n");
        ASSERT_EQ(server.startHttpServer(site), 0) << "python3's http.server must start";
    }

    // Needs the server started by SetUp, because the port is asked for here; path has to begin
    // with a slash.
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }

    // Runs the program in the work directory with the console view forced and
    // no display, the way a batch job on a server would.
    ProgramResult run(const std::vector<std::string>& args) {
        ProgramRun run;
        run.workDir = work;
        run.args = args;
        // Moves the per-user configuration directory below root, away from that of the account
        // running the tests.
        run.environment = {{"XDG_CONFIG_HOME", root + "/config"}};
        ProgramResult result = runProgram(run);
        // An ASSERT macro returns without a value, so it cannot stand in a function that returns a
        // result.
        EXPECT_EQ(result.signal, 0) << "ended by a signal";
        return result;
    }

    // Window lines: "HH:MM:SS  message"; the messages alone.
    static std::vector<std::string> messages(const std::string& out) {
        std::vector<std::string> result;
        for (const std::string& line : splitLines(out)) {
            EXPECT_GE(line.size(), 10u) << line;
            // Colons belong at 2 and 5 and two blanks at 8 and 9, so "12:34:56  Done." yields
            // "Done." from position 10.
            EXPECT_EQ(line.substr(2, 1) + line.substr(5, 1) + line.substr(8, 2), "::  ") << line;
            result.push_back(line.size() >= 10 ? line.substr(10) : line);
        }
        return result;
    }

    // Compares whole lines, so a check for one fails when the message comes twice or carries extra
    // text.
    static int count(const std::vector<std::string>& lines, const std::string& line) {
        int n = 0;
        for (const std::string& l : lines)
            n += l == line ? 1 : 0;
        return n;
    }

    LocalServer server;
    std::string root;
    std::string site;
    std::string work;
    std::string data;
};

// Takes the length from getxattr, so zero bytes inside the value survive. A missing attribute and
// one longer than 600 bytes both come back as an empty string.
std::string attribute(const std::string& path, const char* name) {
    char value[600];
    ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
}

} // namespace

TEST_F(BatchRun, FetchesStoresAndRefetchesOnlyWhenModified) {
    std::string page = url("/page.html");
    ProgramResult first = run({"-L-", "-I-", "-T" + data, page});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    // The host alone names the directory; the port of the URL does not appear in it.
    std::string stored = data + "/127.0.0.1/page.html";
    EXPECT_EQ(readFile(stored), readFile(site + "/page.html"));

    std::vector<std::string> lines = messages(first.out);
    EXPECT_EQ(count(lines, "Trying '" + page + "'..."), 1) << first.out;
    std::string size = std::to_string(readFile(site + "/page.html").size());
    EXPECT_EQ(count(lines, size + " Bytes received."), 1) << first.out;
    EXPECT_EQ(count(lines, "Done."), 1) << first.out;

    // The stored Last-Modified in its type-length-text form.
    std::string modified = attribute(stored, "user.HTTP.LMODIFIED");
    // Stops the test here if the four bytes indexed below are not there.
    ASSERT_GE(modified.size(), 4u) << "no Last-Modified attribute";
    EXPECT_EQ(static_cast<unsigned char>(modified[0]), 0xFDu);
    EXPECT_EQ(static_cast<unsigned char>(modified[1]), 0xFFu);
    // The length is stored low byte first: a date of 29 characters has 1D 00 and makes an
    // attribute of 33 bytes. The casts keep a byte of 0x80 or more from being extended as a
    // negative number.
    std::size_t length = static_cast<unsigned char>(modified[2]) |
                         static_cast<std::size_t>(static_cast<unsigned char>(modified[3])) << 8;
    EXPECT_EQ(length, modified.size() - 4);
    EXPECT_NE(modified.find("GMT"), std::string::npos) << modified;

    std::string listing = root + "/getfattr.txt";
    std::string command = "getfattr -d '" + stored + "' > '" + listing + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_NE(readFile(listing).find("user.HTTP.LMODIFIED="), std::string::npos)
        << readFile(listing);

    // A changed local copy shows whether the second run touched the file.
    writeFile(stored, "local copy");
    // A 304 answer carries no body, so the local text must survive. The attribute has to outlive
    // the rewrite above, since it is compared with its first value after this run.
    ProgramResult second = run({"-L-", "-I-", "-U", "-T" + data, page});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    lines = messages(second.out);
    EXPECT_EQ(count(lines, "Server says: '304 Not Modified'"), 1) << second.out;
    EXPECT_EQ(readFile(stored), "local copy");
    EXPECT_EQ(attribute(stored, "user.HTTP.LMODIFIED"), modified);

    EXPECT_NE(access((work + "/QUILL.INI").c_str(), F_OK), 0) << "a batch run writes no profile";
}

TEST_F(BatchRun, RunsEveryUrlOfAListFile) {
    std::string list = root + "/urls.txt";
    // One line ends in CR LF and the other in LF; neither ending may reach the URL.
    writeFile(list, url("/page.html") + "\r\n" + url("/other.txt") + "\n");
    ProgramResult result = run({"-L-", "-I-", "-T" + data, "@" + list});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile(data + "/127.0.0.1/page.html"), readFile(site + "/page.html"));
    EXPECT_EQ(readFile(data + "/127.0.0.1/other.txt"), "other\n");
    std::vector<std::string> lines = messages(result.out);
    EXPECT_EQ(count(lines, "Trying '" + url("/page.html") + "'..."), 1) << result.out;
    EXPECT_EQ(count(lines, "Trying '" + url("/other.txt") + "'..."), 1) << result.out;
    EXPECT_EQ(count(lines, "Done."), 2) << result.out;
    EXPECT_NE(access((work + "/QUILL.INI").c_str(), F_OK), 0);
}

TEST_F(BatchRun, EmptyDataPathStoresUnderTheCurrentDirectory) {
    // -T with nothing after it sets an empty path, so the host directory is created relative to
    // the current directory, which is work.
    ProgramResult result = run({"-L-", "-I-", "-T", url("/other.txt")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile(work + "/127.0.0.1/other.txt"), "other\n");
}

TEST_F(BatchRun, TheWindowShowsTheLinesOfTheLogFileInTheirOrder) {
    // The log path goes into a profile in the directory the program starts in, and -Ld takes the
    // place of the -L- used by the other tests.
    const std::string log = root + "/quill.log";
    // Every level, for many lines per item.
    writeFile(work + "/QUILL.INI",
              "[Paths]\nLog = \"" + log + "\"\n[Options]\nLogMask = x\"0F 00 00 00\"\n");
    std::string links;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "p" + std::to_string(i) + ".html";
        // The server is already running, but http.server looks files up at each request, so pages
        // added now are found.
        writeFile(site + "/" + name, "<a href=\"page.html\">back</a>\n");
        links += "<a href=\"" + name + "\">" + name + "</a>\n";
    }
    writeFile(site + "/index.html", links);
    ProgramResult result = run({"-Ld", "-T" + data, url("/index.html")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> fileLines;
    // Log lines carry a prefix of 19 characters and window lines one of 10; both are cut down to
    // the message before the comparison. Blank log lines are left out, as messages() accepts none
    // from the window.
    for (const std::string& line : splitLines(readFile(log))) {
        if (!line.empty())
            fileLines.push_back(line.size() >= 19 ? line.substr(19) : line);
    }
    // Asks for more than 400 lines, so that two nearly empty lists cannot pass as equal.
    EXPECT_GT(fileLines.size(), 40u * 10);
    EXPECT_EQ(messages(result.out), fileLines);
}
