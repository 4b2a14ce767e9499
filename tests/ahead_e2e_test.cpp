// Fetching ahead changes how fast a run is, not what it does: the same site
// mirrored one item at a time, eight and sixteen at a time tries the same URLs
// in the same order, stores the same bytes with the same dates and logs the same
// lines, also when every page comes back 304.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/xattr.h"
#include "support/files.h"
#include "support/nginx_server.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace {

constexpr int DIRECTORIES = 30;
constexpr int PAGES_PER_DIRECTORY = 10;

std::string pageName(int page) {
    const int slot = page % PAGES_PER_DIRECTORY;
    return "d" + std::to_string(page / PAGES_PER_DIRECTORY) + "/" +
           (slot == 0 ? std::string("index.html") : "p" + std::to_string(slot) + ".html");
}

// Three hundred pages that link to one another in every form the resolver
// takes, with redirects (a directory named without its slash), dead links,
// images, one item that is much larger than the rest, and pairs of URLs that
// name one file ("d2/" and "d2/index.html").
void writeSite(const fs::path& site) {
    unsigned state = 12345;
    auto next = [&state](int range) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % static_cast<unsigned>(range));
    };
    const int pages = DIRECTORIES * PAGES_PER_DIRECTORY;
    for (int directory = 0; directory < DIRECTORIES; ++directory)
        fs::create_directories(site / ("d" + std::to_string(directory)));
    for (int page = 0; page < pages; ++page) {
        std::string html = "<HTML><BODY>\n";
        for (int link = 0; link < 6; ++link)
            html += "<A HREF=\"/" + pageName(next(pages)) + "\">page</A>\n";
        const int directory = next(DIRECTORIES);
        const std::string folder = "/d" + std::to_string(directory);
        html += "<A HREF=\"" + folder + "\">no slash</A>\n";
        html += "<A HREF=\"" + folder + "/\">slash</A>\n";
        html += "<A HREF=\"" + folder + "/index.html\">its index</A>\n";
        html += "<A HREF=\"missing" + std::to_string(next(20)) + ".html\">dead</A>\n";
        html += "<IMG SRC=\"/img/i" + std::to_string(next(30)) + ".gif\">\n";
        if (page % 97 == 0)
            html += "<A HREF=\"/big.bin\">big</A>\n";
        html += "</BODY></HTML>\n";
        writeFile(site / pageName(page), html);
    }
    fs::create_directories(site / "img");
    for (int image = 0; image < 25; ++image)
        writeFile(site / "img" / ("i" + std::to_string(image) + ".gif"),
                  "GIF89a" + std::string(static_cast<std::size_t>(image) * 37, 'x'));
    std::string big;
    for (int i = 0; i < 300000; ++i)
        big += static_cast<char>(i * 7 + i / 251);
    writeFile(site / "big.bin", big);
}

// What a run leaves that must not depend on timing: the log lines without
// those about connections and the server's clock, and every stored file with
// its stored date.
struct Outcome {
    std::vector<std::string> lines;
    std::vector<std::string> tried;
    std::map<std::string, std::string> files;
    int notModified = 0;
};

bool aboutTheConnection(const std::string& line) {
    for (const char* prefix : {"Connected to '", "Date: ", "Connection: ", "Keep-Alive: "})
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The change report's counts, without its name: that holds the data
// directory and the time.
std::string withoutReportName(const std::string& line) {
    const std::size_t name = line.find("; listed in '");
    return line.rfind("Changes since the last run: ", 0) == 0 ? line.substr(0, name) : line;
}

Outcome outcomeOf(const ProgramResult& result, const fs::path& data) {
    Outcome outcome;
    for (const std::string& line : programMessages(result.out)) {
        if (aboutTheConnection(line))
            continue;
        outcome.lines.push_back(withoutReportName(line));
        if (line.rfind("Trying '", 0) == 0)
            outcome.tried.push_back(line);
        if (line.find(" 304 Not Modified") != std::string::npos && line.rfind("HTTP/", 0) == 0)
            ++outcome.notModified;
    }
    for (const std::string& file : filesBelow(data.string())) {
        const auto date = getFileAttribute("/", (data / file).string(), "HTTP.LMODIFIED");
        outcome.files[file] =
            readFile(data / file) + "|" + (date ? std::string(date->begin(), date->end()) : "-");
    }
    return outcome;
}

class FetchAhead : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir("ahead");
        ASSERT_FALSE(root.empty());
        site = root / "site";
        fs::create_directories(site);
        writeSite(site);
        ASSERT_EQ(server.start(site.string()), 0);
        start = "http://127.0.0.1:" + std::to_string(server.port()) + "/d0/index.html";
    }
    void TearDown() override {
        server.stop();
        fs::remove_all(root);
    }

    // Every level of the log, images, links on the one server, modified only.
    Outcome mirror(const std::string& connections, const fs::path& data) {
        const fs::path work = root / ("work" + connections);
        fs::create_directories(work);
        writeFile(work / "QUILL.INI", "[Options]\nLogMask = x\"0F 00 00 00\"\n");
        ProgramRun run;
        run.workDir = work.string();
        run.args = {"-Ls", "-I", "-U", "-N" + connections, "-T" + data.string(), start};
        const ProgramResult result = runProgram(run);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return outcomeOf(result, data);
    }

    fs::path root, site;
    NginxServer server;
    std::string start;
};

void expectSame(const Outcome& one, const Outcome& other) {
    EXPECT_EQ(other.tried, one.tried);
    EXPECT_EQ(other.files, one.files);
    // The first line that differs, rather than two logs of thousands of lines.
    const auto differ =
        std::mismatch(one.lines.begin(), one.lines.end(), other.lines.begin(), other.lines.end());
    EXPECT_TRUE(differ.first == one.lines.end() && differ.second == other.lines.end())
        << "line " << (differ.first - one.lines.begin()) << ": '"
        << (differ.first != one.lines.end() ? *differ.first : "(end)") << "' against '"
        << (differ.second != other.lines.end() ? *differ.second : "(end)") << "'";
}

TEST_F(FetchAhead, EightAndSixteenAtATimeFindStoreAndLogWhatOneAtATimeDoes) {
    const Outcome one = mirror("1", root / "data1");
    // The site as the crawl meets it: redirects, dead links and the shared files.
    ASSERT_GT(one.tried.size(), 300u);
    EXPECT_GT(std::count(one.lines.begin(), one.lines.end(), "Server says: '404 Not Found'"), 10);
    EXPECT_TRUE(std::any_of(one.lines.begin(), one.lines.end(), [](const std::string& line) {
        return line.rfind("Redirected to '", 0) == 0;
    }));
    // Again over the stored tree: every page is answered 304 and scanned
    // from its file, and the dates sent are those of the run before.
    const Outcome oneAgain = mirror("1", root / "data1");
    EXPECT_GT(oneAgain.notModified, 300);
    EXPECT_EQ(oneAgain.files, one.files);
    for (const std::string slots : {"8", "16"}) {
        SCOPED_TRACE("-N" + slots);
        const fs::path data = root / ("data" + slots);
        expectSame(one, mirror(slots, data));
        expectSame(oneAgain, mirror(slots, data));
    }
}

} // namespace
