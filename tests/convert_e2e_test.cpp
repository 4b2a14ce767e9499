// Mirrors made for offline use (-K), as a user starts them without a display,
// against nginx serving a small site that the test writes.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/localname.h"
#include "platform/xattr.h"
#include "support/crawl_run.h"
#include "support/files.h"
#include "support/mirror_run.h"
#include "support/nginx_server.h"
#include "support/program_run.h"
#include "support/scripted_server.h"

namespace fs = std::filesystem;

namespace {

// Maps paths below the site's root to their contents, with PORT replaced when they are written.
// The stylesheet, img/missing.gif and missing.html are linked but left out on purpose: they cannot
// be stored, so their references must become absolute. "more" is linked without its slash, so the
// file stored for it has to be found through the directory.
const std::map<std::string, std::string> SITE = {
    {"docs/index.html",
     "<html><head><base href=\"http://127.0.0.1:PORT/docs/\">\n"
     "<link rel=stylesheet href=\"css/s.css\" integrity=\"sha384-x\" crossorigin>\n"
     "<style>body{background:url(img/bg.png)}</style></head>\n"
     "<body background=\"img/bg.png\" style=\"background: url('img/bg.png')\">\n"
     "<a href=\"my%20notes/\">notes</a> <a href=\"page.html?x=1#f\">query</a>\n"
     "<a href=\"more\">a directory without its slash</a> <a href=\"sub/deep/c.html\">c</a>\n"
     "<img src=\"img/pic.gif\" crossorigin=\"anonymous\" srcset=\"img/pic.gif 1x, "
     "img/missing.gif 2x\">\n"
     "<a href=\"missing.html\">gone</a> <a href=\"mailto:x@example.org\">mail</a> "
     "<a href=\"#top\">top</a>\n</body></html>\n"},
    {"docs/my notes/index.html", "<a href=\"../index.html#top\">home</a>\n"},
    {"docs/page.html", "<p>a page answered for any query</p>\n"},
    {"docs/more/index.html", "<a href=\"../more\">here</a>\n"},
    {"docs/sub/deep/c.html", "<a href=\"../../more\">more</a>\n"},
    {"docs/img/pic.gif", "GIF89a"},
    {"docs/img/bg.png", "png"},
};

// What the start page becomes: stored items by relative paths (QUERY: the
// stored name of the page with a query, its '%' written "%25"; the directory's
// index.html named), the rest by absolute URLs,
// the BASE HREF gone, the integrity and CORS mode of the local image dropped.
const char* CONVERTED_INDEX =
    "<html><head><base>\n"
    "<link rel=stylesheet href=\"http://127.0.0.1:PORT/docs/css/s.css\" integrity=\"sha384-x\" "
    "crossorigin>\n"
    "<style>body{background:url(img/bg.png)}</style></head>\n"
    "<body background=\"img/bg.png\" style=\"background: url('img/bg.png')\">\n"
    "<a href=\"my%20notes/index.html\">notes</a> <a href=\"QUERY#f\">query</a>\n"
    "<a href=\"more/index.html\">a directory without its slash</a> "
    "<a href=\"sub/deep/c.html\">c</a>\n"
    "<img src=\"img/pic.gif\" srcset=\"img/pic.gif 1x, "
    "http://127.0.0.1:PORT/docs/img/missing.gif 2x\">\n"
    "<a href=\"http://127.0.0.1:PORT/docs/missing.html\">gone</a> "
    "<a href=\"mailto:x@example.org\">mail</a> <a href=\"#top\">top</a>\n</body></html>\n";

// Compares whole messages, not parts of them, so the count in a message such as "Converted the
// links of 3 files." must match exactly.
bool hasMessage(const CrawlRun& run, const std::string& text) {
    return std::find(run.messages.begin(), run.messages.end(), text) != run.messages.end();
}

// Gives each test its own temporary tree: `site` is what nginx serves, `work` is where the program
// runs and `data` is where the mirror goes. mirror() may be called several times in one test, and
// later runs then find what earlier ones stored.
class Convert : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir("convert");
        ASSERT_FALSE(root.empty());
        site = root / "site";
        work = root / "work";
        data = root / "data";
        fs::create_directories(work);
        // The server starts before the pages are written, because they contain its port and that
        // is known only now.
        ASSERT_EQ(server.start(site.string()), 0);
        port = std::to_string(server.port());
        for (const auto& [path, text] : SITE) {
            fs::create_directories((site / path).parent_path());
            writeFile(site / path, withPort(text, port));
        }
        host = data / "127.0.0.1/docs";
    }
    void TearDown() override {
        // Stopped first, so nginx is not serving from the tree while it is removed.
        server.stop();
        fs::remove_all(root);
    }

    // Runs the real program and returns its exit code and messages. The options come first, then
    // "-T" joined with the data directory as one argument, and last the start page.
    CrawlRun mirror(std::vector<std::string> options) {
        ProgramRun run;
        run.workDir = work.string();
        run.args = std::move(options);
        run.args.push_back("-T" + data.string());
        run.args.push_back("http://127.0.0.1:" + port + "/docs/index.html");
        ProgramResult result = runProgram(run);
        return {result.exitCode, programMessages(result.out)};
    }

    // `host` is the stored counterpart of the site's docs directory, so `host / "index.html"` is
    // the start page as the user opens it.
    fs::path root, site, work, data, host;
    NginxServer server;
    std::string port;
};

// Portable names are the default of -K: the query's '?' is stored as "%3F";
// Linux names keep it.
TEST_F(Convert, StoresBrowserNamesAndRewritesTheReferences) {
    const struct {
        const char* option;
        const char* stored;    // the page with a query
        const char* reference; // the converted reference to it
    } rules[] = {
        {"-K", "page.html%3Fx=1.html", "page.html%253Fx=1.html"},
        {"-Kl", "page.html?x=1.html", "page.html%3Fx=1.html"},
    };
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.option);
        fs::remove_all(data);
        CrawlRun run = mirror({"-I", rule.option, "-Ld"});
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_EQ(
            filesBelow(data),
            (std::vector<std::string>{"127.0.0.1/docs/img/bg.png", "127.0.0.1/docs/img/pic.gif",
                                      "127.0.0.1/docs/index.html", "127.0.0.1/docs/more/index.html",
                                      "127.0.0.1/docs/my notes/index.html",
                                      std::string("127.0.0.1/docs/") + rule.stored,
                                      "127.0.0.1/docs/sub/deep/c.html"}))
            << "the pages are converted in place, with nothing beside them";
        std::string index = withPort(CONVERTED_INDEX, port);
        index.replace(index.find("QUERY"), 5, rule.reference);
        EXPECT_EQ(readFile(host / "index.html"), index);
        // A page whose references need no change keeps its bytes.
        EXPECT_EQ(readFile(host / "my notes/index.html"),
                  "<a href=\"../index.html#top\">home</a>\n");
        EXPECT_EQ(readFile(host / "sub/deep/c.html"),
                  "<a href=\"../../more/index.html\">more</a>\n");
        // The dates stay with the file the user opens.
        EXPECT_TRUE(getFileAttribute("/", host / "index.html", "HTTP.LMODIFIED").has_value());
        EXPECT_TRUE(hasMessage(run, "Converted the links of 3 files."));

        // A converted copy converted again is left as it was.
        const std::string converted = readFile(host / "index.html");
        CrawlRun again = mirror({"-I", rule.option, "-Ld"});
        EXPECT_EQ(readFile(host / "index.html"), converted);
        EXPECT_TRUE(hasMessage(again, "Converted the links of 0 files."));
    }
}

// The start page as portable names convert it.
std::string portableIndex(const std::string& port) {
    std::string index = withPort(CONVERTED_INDEX, port);
    return index.replace(index.find("QUERY"), 5, "page.html%253Fx=1.html");
}

// The pages conversion changed, whose copies no longer hold their servers' bytes.
const std::vector<std::string> REWRITTEN = {"index.html", "more/index.html", "sub/deep/c.html"};

// A tree an older run converted had Linux names, kept each page's server
// bytes beside it and had no journal: it is taken over with its names and
// without fetching anything again, and the side files go.
TEST_F(Convert, ATreeWithOriginalCopiesBesideItsPagesIsTakenOverWithoutFetchingAgain) {
    CrawlRun first = mirror({"-I", "-Kl", "-Ld", "-U"});
    ASSERT_EQ(first.exitCode, 0);
    const std::string converted = readFile(host / "index.html");
    fs::remove_all(data / ".quillomat");
    for (const std::string& page : REWRITTEN) {
        writeFile(host / (page + "|orig"), readFile(site / "docs" / page));
        ASSERT_EQ(removexattr((host / page).c_str(), "user.LINKS.CONVERTED"), 0) << page;
    }
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        CrawlRun again = mirror({"-I", "-K", "-Ld", "-U"});
        EXPECT_EQ(countStatusLines(again, "200"), 0);
        EXPECT_EQ(triedUrls(again), triedUrls(first));
        EXPECT_TRUE(
            std::any_of(again.messages.begin(), again.messages.end(), [](const std::string& line) {
                return line.starts_with("Keeping the Linux names the tree");
            }));
        EXPECT_EQ(readFile(host / "index.html"), converted);
        for (const std::string& page : REWRITTEN)
            EXPECT_FALSE(fs::exists(host / (page + "|orig"))) << page;
    }
}

// A converted copy whose references were lost with the journal cannot be
// read for them: it is fetched whole, and nothing else is.
TEST_F(Convert, AConvertedCopyWhoseReferencesAreLostIsFetchedWhole) {
    const std::vector<std::string> options = {"-I", "-K", "-Ld", "-U"};
    CrawlRun first = mirror(options);
    ASSERT_EQ(first.exitCode, 0);
    fs::remove_all(data / ".quillomat");
    CrawlRun again = mirror(options);
    EXPECT_EQ(countStatusLines(again, "200"), static_cast<int>(REWRITTEN.size()));
    EXPECT_EQ(triedUrls(again), triedUrls(first));
    EXPECT_EQ(readFile(host / "index.html"), portableIndex(port));
}

// Both readers: the default scanner (-I) and the browser's (-P).
TEST_F(Convert, AnUnchangedPageIsRescannedFromItsOriginal) {
    for (const char* reader : {"-I", "-P"}) {
        SCOPED_TRACE(reader);
        // Each reader starts from an empty mirror. The two lines below also undo what the previous
        // round did to the site, which changed c.html and added new.html.
        fs::remove_all(data);
        writeFile(site / "docs/sub/deep/c.html", withPort(SITE.at("docs/sub/deep/c.html"), port));
        fs::remove(site / "docs/sub/deep/new.html");
        const std::vector<std::string> options = {reader, "-K", "-Ld", "-U"};
        CrawlRun first = mirror(options);
        ASSERT_EQ(first.exitCode, 0);
        const std::vector<std::string> stored = filesBelow(data);

        // The converted "more/index.html" would be a new URL: the originals are read.
        CrawlRun second = mirror(options);
        // No item is sent again in the second run, yet the same URLs are tried. The links must
        // therefore have come from the stored files.
        EXPECT_EQ(countStatusLines(second, "200"), 0);
        EXPECT_EQ(triedUrls(second), triedUrls(first));
        EXPECT_EQ(filesBelow(data), stored);

        // A change deep down is found through pages that did not change.
        writeFile(site / "docs/sub/deep/c.html", "<a href=\"new.html\">new</a>\n");
        writeFile(site / "docs/sub/deep/new.html", "<p>new</p>\n");
        // HTTP dates count whole seconds, so a page rewritten within the same second could pass
        // for unchanged. A time one hour ahead makes the change certain to be seen.
        fs::last_write_time(site / "docs/sub/deep/c.html",
                            fs::file_time_type::clock::now() + std::chrono::hours(1));
        CrawlRun third = mirror(options);
        // Exactly two bodies travel: the changed c.html and the new.html it now links to. The
        // pages on the way to them are read from the mirror.
        EXPECT_EQ(countStatusLines(third, "200"), 2);
        // The link already names its file as stored, so the new body needs no conversion and the
        // earlier "|orig" has to disappear.
        EXPECT_EQ(readFile(host / "sub/deep/c.html"), "<a href=\"new.html\">new</a>\n");
        EXPECT_FALSE(fs::exists(host / "sub/deep/c.html|orig")) << "a new body needs no original";
        EXPECT_EQ(readFile(host / "sub/deep/new.html"), "<p>new</p>\n");
    }
}

TEST_F(Convert, WithoutConversionTheClassicNamesStay) {
    ASSERT_EQ(mirror({"-I", "-Ld"}).exitCode, 0);
    const std::vector<std::string> files = filesBelow(data);
    EXPECT_NE(std::find(files.begin(), files.end(), "127.0.0.1/docs/my%20notes/index.html"),
              files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), "127.0.0.1/docs/page.html.x=1"), files.end());
    EXPECT_EQ(readFile(host / "index.html"), readFile(site / "docs/index.html"));
}

// Items whose names a browser's tree cannot hold as they are: a file and a
// directory of one name, in either order, and dot segments spelled as escapes,
// which name the item they lead to as plain ones do.
TEST(ConvertNames, AFileAndADirectoryOfOneNameAreBothKept) {
    const std::string root = makeTempDir("convert-clash");
    ASSERT_FALSE(root.empty());
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    const std::string page = "<a href=api>1</a><a href=api/v1>2</a><a href=b/c>3</a><a href=b>4</a>"
                             "<a href=x/%2E%2E/%2e%2e/d/up>5</a>";
    const auto reply = [](const std::string& type, const std::string& body) {
        return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n\r\n" + body;
    };
    server.addReply(reply("text/html", page));
    for (const char* body : {"api", "v1", "c", "b", "up"})
        server.addReply(reply("text/plain", body));
    Settings settings{};
    settings.web.connections = 0; // the classic mode: the replies go out in order
    settings.dataPath = root;
    settings.flags = OPT_FOLLOW_LINKS;
    settings.web.convert = 1;
    JobRunner runner;
    runner.run(settings, server.url("/d/index.html"));
    server.stop();

    const std::string host = root + "/127.0.0.1/d/";
    EXPECT_EQ(readFile(host + "api/index.html"), "api") << "moved when api/v1 came";
    EXPECT_EQ(readFile(host + "api/v1"), "v1");
    EXPECT_EQ(readFile(host + "b/c"), "c");
    EXPECT_EQ(readFile(host + "b/index.html"), "b") << "stored in the directory that was there";
    EXPECT_EQ(readFile(host + "up"), "up");
    EXPECT_EQ(readFile(host + "index.html"),
              "<a href=api/index.html>1</a><a href=api/v1>2</a><a href=b/c>3</a>"
              "<a href=b/index.html>4</a><a href=up>5</a>");
    removeTree(root);
}

// A page named with what other file systems refuse is stored under its
// portable name, and the converted links find it there; the tree could be
// copied to vfat as it is.
TEST(ConvertNames, PortableNamesAreStoredAndLinkedTo) {
    const std::string root = makeTempDir("convert-portable");
    ASSERT_FALSE(root.empty());
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    server.addReply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                    "<a href=./a:b.html>1</a><a href=q.php?x=1>2</a><a href=CON>3</a>"
                    "<a href=nul.txt>4</a><a href=dir./>5</a><a href=Case.html>6</a>"
                    "<a href=case.html>7</a>");
    server.addReply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<a href=index.html>0</a>");
    server.addReply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nq");
    for (const char* body : {"con", "nul", "dir", "Case", "case"})
        server.addReply(std::string("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n") + body);
    Settings settings{};
    settings.web.connections = 0; // the classic mode: the replies go out in order
    settings.dataPath = root;
    settings.flags = OPT_FOLLOW_LINKS;
    settings.web.convert = CONVERT_PORTABLE_NAMES;
    JobRunner runner;
    runner.run(settings, server.url("/d/index.html"));
    server.stop();

    // The later of two names that differ in case alone takes a short hash.
    const std::string apart =
        fs::path(caseApartVariant(root + "/127.0.0.1/d/case.html")).filename().string();
    EXPECT_EQ(filesBelow(root),
              (std::vector<std::string>{"127.0.0.1/d/CO%4E", "127.0.0.1/d/Case.html",
                                        "127.0.0.1/d/a%3Ab.html", "127.0.0.1/d/" + apart,
                                        "127.0.0.1/d/dir%2E/index.html", "127.0.0.1/d/index.html",
                                        "127.0.0.1/d/nu%6C.txt", "127.0.0.1/d/q.php%3Fx=1.html"}));
    EXPECT_EQ(readFile(root + "/127.0.0.1/d/index.html"),
              "<a href=a%253Ab.html>1</a><a href=q.php%253Fx=1.html>2</a><a href=CO%254E>3</a>"
              "<a href=nu%256C.txt>4</a><a href=dir%252E/index.html>5</a><a href=Case.html>6</a>"
              "<a href=" +
                  apart + ">7</a>");
    EXPECT_EQ(readFile(root + "/127.0.0.1/d/" + apart), "case");
    EXPECT_EQ(readFile(root + "/127.0.0.1/d/a%3Ab.html"), "<a href=index.html>0</a>");
    EXPECT_EQ(namesVfatRefuses(root), std::vector<std::string>{});
    removeTree(root);
}

// The journal records the names a tree was made with; a run with the other
// form says so and keeps the tree's, until -Z lets the new form take over and
// the stored items move to their new names. Under -U the item is found
// current (304) at each run: it is never fetched again, only moved.
TEST(ConvertNames, ATreeKeepsTheNamesItWasMadeWith) {
    const std::string root = makeTempDir("convert-tree");
    ASSERT_FALSE(root.empty());
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    const std::string kept = "Keeping the Linux names the tree in '" + root +
                             "' was made with; -Z starts it afresh with portable names.";
    const std::string taken =
        "Storing the tree in '" + root + "' under portable names from now on, as -Z asks.";
    const struct {
        const char* name;
        std::uint32_t convert;
        bool afresh;
        const char* stored; // the item with a query
        const char* line;   // "": neither line
    } runs[] = {
        {"a new tree takes the run's names", CONVERT_LINUX_NAMES, false, "q?x=1", ""},
        {"the tree's names are kept", CONVERT_PORTABLE_NAMES, false, "q?x=1", "kept"},
        {"-Z lets the run's names take over", CONVERT_PORTABLE_NAMES, true, "q%3Fx=1", "taken"},
        {"and they are the tree's since", CONVERT_PORTABLE_NAMES, false, "q%3Fx=1", ""},
    };
    bool first = true;
    for (const auto& row : runs) {
        SCOPED_TRACE(row.name);
        server.addReply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<a href=q?x=1>q</a>");
        server.addReply(first ? "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
                                "Last-Modified: Tue, 01 Apr 2025 10:00:00 GMT\r\n\r\nq"
                              : "HTTP/1.0 304 Not Modified\r\n\r\n");
        Settings settings{};
        settings.web.connections = 0; // the classic mode: the replies go out in order
        settings.dataPath = root;
        settings.flags = OPT_FOLLOW_LINKS | OPT_MODIFIED_ONLY;
        settings.logMask = LOG_NORMAL;
        settings.web.convert = row.convert;
        settings.startAfresh = row.afresh;
        JobRunner runner;
        const JobRecord record = runner.run(settings, server.url("/d/"));
        if (first) {
            // Another start URL's page that links to the item, converted by its own job.
            server.addReply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                            "<a href=../d/q?x=1>q</a>");
            server.addReply("HTTP/1.0 304 Not Modified\r\n\r\n");
            runner.run(settings, server.url("/e/"));
        }
        first = false;
        EXPECT_EQ(readFile(root + "/127.0.0.1/d/" + row.stored), "q");
        EXPECT_EQ(hasLine(record, kept), std::string_view(row.line) == "kept")
            << joinLines(record.lines);
        EXPECT_EQ(hasLine(record, taken), std::string_view(row.line) == "taken");
        EXPECT_EQ(hasLine(record, "Moved 1 stored files to their portable names."),
                  std::string_view(row.line) == "taken");
        EXPECT_EQ(filesBelow(root + "/127.0.0.1/d"),
                  (std::vector<std::string>{"index.html", row.stored}));
        const std::string reference = row.stored[1] == '?' ? "q%3Fx=1" : "q%253Fx=1";
        EXPECT_EQ(readFile(root + "/127.0.0.1/d/index.html"), "<a href=" + reference + ">q</a>");
        // The other job's page is converted again when the item moves.
        EXPECT_EQ(readFile(root + "/127.0.0.1/e/index.html"),
                  "<a href=../d/" + reference + ">q</a>");
    }
    server.stop();
    removeTree(root);
}

// Stop ends the retrieval, not the conversion of what was stored before it.
TEST(ConvertNames, AfterStopWhatWasStoredIsConverted) {
    const std::string root = makeTempDir("convert-stop");
    ASSERT_FALSE(root.empty());
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    // The page links first to the item that will stall and then to itself, so one reference must
    // become absolute and the other a local name.
    server.addReply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                    "<a href=/d/stall.txt>s</a><a href=/d/>here</a>");
    ScriptedConnection stall;
    stall.reply = "HTTP/1.0 200 OK\r\n"; // and no end of the header
    // Keeps the connection open without finishing the reply, so the run is still busy with this
    // item when Stop is pressed.
    stall.end = ScriptEnd::Stall;
    server.add(stall);
    Settings settings{};
    settings.dataPath = root;
    settings.flags = OPT_FOLLOW_LINKS;
    settings.logMask = LOG_NORMAL | LOG_INFO;
    settings.web.convert = 1;
    JobRunner runner;
    // run() blocks until the job ends, so Stop has to come from another thread. The second request
    // shows that the page was read and its first link is being fetched; an earlier Stop might
    // leave nothing to convert.
    std::thread stopper([&] {
        if (server.waitForRequests(2))
            runner.pressStop();
    });
    const JobRecord record = runner.run(settings, server.url("/d/"));
    // Joined before the server is stopped, since the thread still uses it.
    stopper.join();
    server.stop();
    // stall.txt was never stored, so its link becomes the full URL. The link to "/d/" leads to the
    // page itself, which is stored as index.html.
    EXPECT_EQ(readFile(root + "/127.0.0.1/d/index.html"),
              "<a href=" + server.url("/d/stall.txt") + ">s</a><a href=index.html>here</a>");
    EXPECT_TRUE(hasLine(record, "Converted the links of 1 files.")) << joinLines(record.lines);
    removeTree(root);
}

} // namespace
