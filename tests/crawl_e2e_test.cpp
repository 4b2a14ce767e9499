// Recursive runs of the program, as a user starts them without a display,
// against nginx serving a small site that the test writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/mirror_run.h"
#include "support/nginx_server.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace {

using Files = std::set<std::string>;

// The search resumes after the inserted text, so a replacement that itself contains the searched
// string is not replaced again. The searched string must not be empty: it would be found at every
// position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    while (at != std::string::npos) {
        text.replace(at, from.size(), to);
        at = text.find(from, at + to.size());
    }
    return text;
}

// rfind with position 0 can match only at the start of a message, which makes it a prefix test
// that does not search the rest.
long countMessages(const CrawlRun& run, const std::string& prefix) {
    return std::count_if(run.messages.begin(), run.messages.end(),
                         [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

Files storedFiles(const fs::path& data) {
    const std::vector<std::string> files = filesBelow(data);
    return Files(files.begin(), files.end());
}

// The start page is docs/index.html; top.html lies above it, and the pages of the
// second host (127.0.0.2, the same server) are reached only from the start page.
const std::map<std::string, std::string> SITE = {
    {"top.html", "<HTML><BODY><A HREF=\"docs/index.html\">handbook</A></BODY></HTML>\n"},
    {"docs/index.html", "<HTML>\n<BODY BGCOLOR=white BACKGROUND=\"img/bg.png\">\n"
                        "<A HREF=\"a.html\">a</A>\n<a href = \"sub/b.html#part\">b</a>\n"
                        "<A HREF=\"more\">a directory named without its slash</A>\n"
                        "<A HREF=\"../top.html\">up</A>\n<A HREF=\"notes.txt\">notes</A>\n"
                        "<A HREF=\"http://127.0.0.2:PORT/docs/remote.html\">remote</A>\n"
                        "<A HREF=\"mailto:keeper@example.org\">mail</A>\n"
                        "<IMG\n SRC=\"img/pic.gif\">\n"
                        "<IMG SRC=\"http://127.0.0.2:PORT/docs/img/far.gif\">\n"
                        "<APPLET CODEBASE=\"cls\" CODE=\"Tick.class\"></APPLET>\n"
                        "<A HREF=\"index.html\">this page</A>\n</BODY></HTML>\n"},
    {"docs/a.html", "<A HREF=\"index.html\">home</A><A HREF=\"sub/deep/c.html\">c</A>"
                    "<FRAME SRC=\"sub/b.html\">\n"},
    {"docs/sub/b.html", "<A HREF=\"../a.html\">a</A><A HREF=\"deep/c.html\">c</A>"
                        "<IMG SRC=\"../img/pic.gif\">\n"},
    {"docs/sub/deep/c.html", "<A HREF=\"../../index.html\">home</A>\n"},
    {"docs/more/index.html", "<A HREF=\"../a.html\">a</A>\n"},
    {"docs/remote.html", "<A HREF=\"r2.html\">r2</A>\n"},
    {"docs/r2.html", "<P>end</P>\n"},
    {"docs/notes.txt", "notes\n"},
    {"docs/img/bg.png", "png"},
    {"docs/img/pic.gif", "GIF89a"},
    {"docs/img/far.gif", "GIF89a far"},
    {"docs/cls/Tick.class", "class"},
};

// Each test gets its own temporary tree and its own nginx. The port is known only once the server
// runs, so SetUp starts nginx on an empty site directory and writes the pages afterwards. Tests
// may change the site, since the next one writes it afresh.
class Crawl : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir("crawl");
        ASSERT_FALSE(root.empty());
        site = root / "site";
        work = root / "work";
        fs::create_directories(site);
        fs::create_directories(work);
        ASSERT_EQ(server.start(site.string(), {"127.0.0.1", "127.0.0.2"}), 0)
            << "nginx must start on 127.0.0.1 and 127.0.0.2";
        port = std::to_string(server.port());
        // The placeholder PORT in the links to the second host becomes the real port here.
        // Expected contents taken from SITE need the same replacement wherever the page has such a
        // link.
        for (const auto& [path, text] : SITE) {
            fs::create_directories((site / path).parent_path());
            writeFile(site / path, replaceAll(text, "PORT", port));
        }
        start = "http://127.0.0.1:" + port + "/docs/index.html";
    }
    // GoogleTest calls this even when an assertion in SetUp failed, in which case the test body is
    // skipped. The server is stopped before the directory it serves is removed.
    void TearDown() override {
        server.stop();
        fs::remove_all(root);
    }

    // In the work directory, so that no profile of the user is read.
    CrawlRun mirror(std::vector<std::string> options, const fs::path& data) {
        // The caller's options come first, then the target directory attached to -T, and the start
        // URL last. The data directory is the caller's, so two runs given the same one build on
        // each other's files.
        ProgramRun run;
        run.workDir = work.string();
        run.args = std::move(options);
        run.args.push_back("-T" + data.string());
        run.args.push_back(start);
        ProgramResult result = runProgram(run);
        return {result.exitCode, programMessages(result.out)};
    }

    fs::path root, site, work;
    NginxServer server;
    std::string port, start;
};

Files withHost(const char* host, std::initializer_list<const char*> paths) {
    Files files;
    for (const char* path : paths)
        files.insert(std::string(host) + "/" + path);
    return files;
}

// The first set is taken by value, so the caller's set stays as it was and can serve as the base
// of several expectations.
Files unite(Files a, const Files& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// Erasing a name that is not in the set does nothing, so a misspelt path here shows up only as a
// failed comparison later.
Files without(Files a, const Files& b) {
    for (const std::string& file : b)
        a.erase(file);
    return a;
}

// Each expectation is the set for -Ld with files added or taken away, so a new page in SITE
// usually has to be entered in that base set only.
TEST_F(Crawl, StoresWhatTheScopeAndOptionsAdmit) {
    // With -Ld and the default options (images on, applets off).
    const Files below =
        withHost("127.0.0.1",
                 {"docs/index.html", "docs/a.html", "docs/sub/b.html", "docs/sub/deep/c.html",
                  "docs/more/index.html", "docs/notes.txt", "docs/img/bg.png", "docs/img/pic.gif"});
    // Only the images on the first host; far.gif lies on the second and is not part of the base
    // set.
    const Files images = withHost("127.0.0.1", {"docs/img/bg.png", "docs/img/pic.gif"});
    struct Case {
        const char* name;
        std::vector<std::string> options;
        Files stored;
    };
    // Depth counts the start page as 1. At -D2 a.html, sub/b.html and more/ are fetched, but
    // sub/deep/c.html is linked only from pages at depth 2 and would be at depth 3. With -La the
    // pages of the second host are stored but not far.gif, because images of another host depend
    // on -Ia. With -Ehtml the link "more", which has no extension, is still followed, and only
    // notes.txt drops out.
    const Case cases[] = {
        {"no climbing", {"-Ld"}, below},
        {"same server climbs", {"-Ls"}, unite(below, withHost("127.0.0.1", {"top.html"}))},
        {"all follows the other host",
         {"-La"},
         unite(unite(below, withHost("127.0.0.1", {"top.html"})),
               withHost("127.0.0.2", {"docs/remote.html", "docs/r2.html"}))},
        {"depth 2 fetches the start page's references only",
         {"-Ld", "-D2"},
         without(below, withHost("127.0.0.1", {"docs/sub/deep/c.html"}))},
        {"depth 1 fetches the start page alone",
         {"-Ld", "-D1"},
         withHost("127.0.0.1", {"docs/index.html"})},
        {"the extension filter holds for links, not images",
         {"-Ld", "-Ehtml"},
         without(below, withHost("127.0.0.1", {"docs/notes.txt"}))},
        {"images of another host",
         {"-Ld", "-Ia"},
         unite(below, withHost("127.0.0.2", {"docs/img/far.gif"}))},
        {"applets", {"-Ld", "-A"}, unite(below, withHost("127.0.0.1", {"docs/cls/Tick.class"}))},
        {"no images", {"-Ld", "-I-"}, without(below, images)},
        {"images alone scan pages but follow no link",
         {"-L-", "-I"},
         withHost("127.0.0.1", {"docs/index.html", "docs/img/bg.png", "docs/img/pic.gif"})},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory per case keeps files stored by one case from counting in the next.
        const fs::path data = root / ("data" + std::to_string(n++));
        CrawlRun run = mirror(c.options, data);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(storedFiles(data), c.stored);
        // A page that links back to pages already fetched fetches nothing twice.
        std::vector<std::string> tried = triedUrls(run);
        // The set drops repeated URLs, so the sizes agree only if each URL was tried once. The
        // site has cycles, such as index.html to a.html and back.
        EXPECT_EQ(std::set<std::string>(tried.begin(), tried.end()).size(), tried.size());
    }
}

// The link "more" names a directory without its slash, which nginx answers with a redirect to
// "more/". Since that URL ends in a slash, its page is stored as index.html.
TEST_F(Crawl, FollowsARedirectAndStoresThePagesAsServed) {
    const fs::path data = root / "data";
    CrawlRun run = mirror({"-Ld"}, data);
    const std::string target = "http://127.0.0.1:" + port + "/docs/more/";
    // One message is expected because only the start page links to "more" without the slash.
    EXPECT_EQ(countMessages(run, "Redirected to '" + target + "'."), 1);
    std::vector<std::string> tried = triedUrls(run);
    EXPECT_NE(std::find(tried.begin(), tried.end(), target), tried.end());
    // This page has no PORT in it, so its SITE text can be compared directly, while the start page
    // needs the replacement first.
    EXPECT_EQ(readFile(data / "127.0.0.1/docs/more/index.html"), SITE.at("docs/more/index.html"));
    EXPECT_EQ(readFile(data / "127.0.0.1/docs/index.html"),
              replaceAll(SITE.at("docs/index.html"), "PORT", port));
}

TEST_F(Crawl, PagesWhoseNamesDifferInCaseAreTwoPages) {
    fs::create_directories(site / "case");
    writeFile(site / "case/index.html", "<A HREF=\"a.html\">a</A><A HREF=\"A.html\">A</A>\n"
                                        "<A HREF=\"sub/../a.html\">a again</A>\n");
    writeFile(site / "case/a.html", "small\n");
    writeFile(site / "case/A.html", "capital\n");
    start = "http://127.0.0.1:" + port + "/case/index.html";
    const fs::path data = root / "data";
    CrawlRun run = mirror({"-Ld"}, data);
    EXPECT_EQ(readFile(data / "127.0.0.1/case/a.html"), "small\n");
    EXPECT_EQ(readFile(data / "127.0.0.1/case/A.html"), "capital\n");
    const std::vector<std::string> tried = triedUrls(run);
    EXPECT_EQ(std::set<std::string>(tried.begin(), tried.end()),
              (Files{start, "http://127.0.0.1:" + port + "/case/a.html",
                     "http://127.0.0.1:" + port + "/case/A.html"}));
    EXPECT_EQ(tried.size(), 3u);
}

TEST_F(Crawl, ASecondRunFetchesOnlyWhatChanged) {
    const fs::path data = root / "data";
    CrawlRun first = mirror({"-Ld", "-U"}, data);
    ASSERT_EQ(first.exitCode, 0);
    const Files stored = storedFiles(data);

    // Every page is answered 304 and scanned again from its stored file.
    CrawlRun second = mirror({"-Ld", "-U"}, data);
    EXPECT_EQ(countStatusLines(second, "200"), 0);
    // One 304 for each stored file; the redirect for "more" has another status and stores no file
    // of its own, so it does not disturb the count.
    EXPECT_EQ(countStatusLines(second, "304"), static_cast<long>(stored.size()));
    // Equal lists also mean the same order, which is possible only if links are still taken from
    // pages that were not sent again.
    EXPECT_EQ(triedUrls(second), triedUrls(first));
    EXPECT_EQ(storedFiles(data), stored);

    // A changed page is fetched again, and so is the new page it links to.
    writeFile(site / "docs/sub/b.html",
              "<A HREF=\"../a.html\">a</A><A HREF=\"new.html\">new</A>\n");
    writeFile(site / "docs/sub/new.html", "<P>new</P>\n");
    // HTTP dates count whole seconds, so a page rewritten right after the first run could carry
    // the same date and be answered 304. An hour ahead rules that out. The time comes from the
    // file clock because last_write_time takes that clock's type.
    const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
    fs::last_write_time(site / "docs/sub/b.html", later);
    CrawlRun third = mirror({"-Ld", "-U"}, data);
    // The two are sub/b.html and new.html. The rewritten page no longer links to deep/c.html or
    // pic.gif, but a.html and the start page still do, so the stored set only grows.
    EXPECT_EQ(countStatusLines(third, "200"), 2);
    EXPECT_EQ(storedFiles(data), unite(stored, withHost("127.0.0.1", {"docs/sub/new.html"})));
    EXPECT_EQ(readFile(data / "127.0.0.1/docs/sub/b.html"), readFile(site / "docs/sub/b.html"));
}

} // namespace
