/*
 * Checks which references of a stored HTML page end up in a job's URL list, at which depth, and
 * what the log says about them. One test calls the extension filter directly. The others hand a
 * page in a temporary directory to a helper that builds settings, job and log afresh, reads the
 * page's links, selects among them and returns the queue and the log lines. Reading has to come
 * before selecting, which works on the links that reading collected. Queue and messages are
 * compared in order, so the order of references in the page counts too.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "core/urllist.h"
#include "crawl/itemlinks.h"
#include "crawl/job.h"
#include "crawl/linkstep.h"
#include "engine/log.h"
#include "engine/reply.h"
#include "links/linkselect.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

TEST(ExtensionWanted, AdmitsOnlyListedExtensions) {
    struct Case {
        const char* url;
        std::optional<std::string> list;
        bool wanted;
    };
    const Case cases[] = {
        {"http://h/x.gif", std::nullopt, true},
        {"http://h/x.HTML", "html htm", true},
        {"http://h/x.htm", "html,htm", true},
        {"http://h/x.htm", " ;html;;, htm ", true},
        {"http://h/dir/", "html htm", true},
        {"http://h/dir.d/page", "html", true},
        {"http://h", "html", true},
        {"noslash.gif", "html", true},
        {"http://h/x.gif", "html htm", false},
        {"http://h/x.html", ".html", false},
        {"http://h/x.html", "", false},
        {"http://h/x", "", true},
        {"http://h/x.tar.gz", "gz", true},
        {"http://h/x.", "html", false},
        // The path's extension alone: neither the host, the query nor the fragment has one.
        {"http://h/a.html?lang=en", "html", true},
        {"http://h/a.php?file=b.html", "html", false},
        {"http://h/a.gif#b.html", "html", false},
        {"http://h/a.html#b.gif", "html", true},
        {"http://h/dir/?x=a.gif", "html", true},
        {"http://example.com", "html", true},
        {"http://example.com?x.gif", "html", true},
    };
    for (const Case& c : cases) {
        // The trace prints (none) for a missing list, so that it can be told from an empty one.
        SCOPED_TRACE(std::string(c.url) + " against " + c.list.value_or("(none)"));
        EXPECT_EQ(extensionWanted(c.url, c.list), c.wanted);
    }
}

// A stored page read by the default scanner and its references selected, as
// the link step does, logging into a file the test reads back.
struct ScanRun {
    std::vector<std::pair<std::string, std::uint32_t>> queued;
    // The lines after the opening scan line, without time stamp and newline.
    std::vector<std::string> messages;
};

// What one scan starts from. startUrl sets the scope that links are judged by, pageUrl is what
// relative references resolve against, and depth is the page's own, so a new reference is queued
// at depth + 1.
struct ScanSetup {
    std::uint32_t flags;
    std::optional<std::string> extensions;
    std::string startUrl;
    std::string pageUrl;
    std::uint32_t depth;
    std::vector<std::string> alreadyQueued; // with depth `depth`
};

class PageScan : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeTempDir("linkscan");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { fs::remove_all(dir); }

    // The file name is the same each time, so a page has to be scanned before the next one is
    // written.
    std::string writePage(const std::string& body) {
        std::string path = (dir / "page.html").string();
        writeFile(path, body);
        return path;
    }

    // Runs both halves of the link step on the file at localPath and turns their effects into
    // plain values. Settings, job and log are local, so nothing in them carries over from one call
    // to the next.
    ScanRun scan(const ScanSetup& setup, const std::string& localPath) {
        ScanRun run;
        Settings settings{};
        settings.flags = setup.flags;
        settings.extensions = setup.extensions;
        settings.dataPath = dir.string();
        LogSink sink{};
        sink.file = std::tmpfile();
        // All three levels are needed: the opening line is logged as info, the verdict on a
        // reference as debug, and a page that can't be opened as normal.
        sink.mask = LOG_NORMAL | LOG_INFO | LOG_DEBUG;
        Job job{};
        job.settings = &settings;
        job.log = &sink;
        job.scopeUrl = setup.startUrl;
        // The pointer leads into setup, which the caller keeps alive for the whole call.
        job.currentUrl = setup.pageUrl.c_str();
        job.currentDepth = setup.depth;
        // These go in before the scan and at the page's own depth, not one deeper, so a reference
        // to one of them shows which depth the list keeps.
        for (const std::string& url : setup.alreadyQueued)
            urlListAdd(job.urls, url, setup.depth);
        ReplyInfo reply{};
        // The reply's body is left unset, so the page has to come from localPath; the test with a
        // missing file relies on that.
        reply.status = 200;
        reply.contentType = "text/html";
        reply.localPath = localPath;

        // Reading gets the settings, the page's URL and the log mask, but no job. What it finds
        // waits in links until the selection judges it for the job and queues it.
        ItemLinks links;
        readItemLinks(settings, UrlNode{nullptr, setup.pageUrl, setup.depth, 0}, reply, sink.mask,
                      links);
        selectItemLinks(&job, links);

        for (UrlNode* node = job.urls.head; node != nullptr; node = node->next)
            run.queued.emplace_back(node->url, node->depth);
        urlListFree(job.urls);
        // The stream was just written, and C asks for a flush or a repositioning before it is
        // read. The rewind also brings it back to the first line.
        logFlush(&sink);
        std::rewind(sink.file);
        // A log line of more than 1023 bytes would come back in pieces, each counted as a message
        // of its own.
        char line[1024];
        while (std::fgets(line, sizeof line, sink.file) != nullptr) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            // The file line is date and time, two blanks, then the message.
            std::size_t gap = text.find("  ");
            run.messages.push_back(gap == std::string::npos ? text : text.substr(gap + 2));
        }
        std::fclose(sink.file);
        // Every scan begins so; the cases are about what comes after.
        const std::string scanning = "Scanning '" + setup.pageUrl + "' for links...";
        // ADD_FAILURE records the failure and goes on, since the fatal ASSERT macros can't be used
        // in a function that returns a value. The check for emptiness comes first because front()
        // needs an element.
        if (run.messages.empty() || run.messages.front() != scanning)
            ADD_FAILURE() << "the page was not scanned";
        else
            run.messages.erase(run.messages.begin());
        return run;
    }

    fs::path dir;
};

using Queued = std::vector<std::pair<std::string, std::uint32_t>>;
using Messages = std::vector<std::string>;

// Holds no scope flag; a case adds the one it needs.
constexpr std::uint32_t ALL_KINDS = OPT_FOLLOW_LINKS | OPT_IMAGES | OPT_APPLETS;

TEST_F(PageScan, AppliesThePolicyOfEachKind) {
    struct Case {
        const char* name;
        ScanSetup setup;
        std::string page;
        Queued queued;
        Messages messages;
    };
    const std::string start = "http://h/a/b/index.html";
    const Case cases[] = {
        {"same server: another host's link is refused, its image is wanted with any server",
         {ALL_KINDS | OPT_IMAGES_ANY_SERVER | SCOPE_SAME_SERVER, std::nullopt, start, start, 1, {}},
         "<A HREF=http://other/x.html><A HREF=/top.html><IMG SRC=http://other/i.gif>",
         {{"http://h/top.html", 2}, {"http://other/i.gif", 2}},
         {"* 'http://other/x.html' is on different host.", "* Want link 'http://h/top.html'!",
          "* Want image 'http://other/i.gif'!"}},
        {"images and applets of another host are refused without their any-server option",
         {ALL_KINDS | SCOPE_ALL, std::nullopt, start, start, 1, {}},
         "<IMG SRC=http://other/i.gif><EMBED SRC=http://other/m.mov>"
         "<APPLET CODEBASE=http://other/c CODE=A.class>",
         {},
         {"* 'http://other/i.gif' is on different host.",
          "* 'http://other/m.mov' is on different host.",
          "* 'http://other/c/A.class' is on different host."}},
        {"applets of another host are wanted with their any-server option",
         {ALL_KINDS | OPT_APPLETS_ANY_SERVER, std::nullopt, start, start, 1, {}},
         "<EMBED SRC=http://other/m.mov><APPLET CODEBASE=classes CODE=Clock.class>",
         {{"http://other/m.mov", 2}, {"http://h/a/b/classes/Clock.class", 2}},
         {"* Want applet 'http://other/m.mov'!",
          "* Want applet 'http://h/a/b/classes/Clock.class'!"}},
        {"no climbing: below is wanted, above and elsewhere are not",
         {ALL_KINDS | SCOPE_NO_CLIMB, std::nullopt, start, start, 1, {}},
         "<A HREF=http://h/a/b/c/d.html><A HREF=../x.html><A HREF=http://other/a/b/y.html>"
         "<IMG SRC=../../up.gif>",
         {{"http://h/a/b/c/d.html", 2}, {"http://h/up.gif", 2}},
         {"* Want link 'http://h/a/b/c/d.html'!", "* 'http://h/a/x.html' is upward.",
          "* 'http://other/a/b/y.html' is on different host.", "* Want image 'http://h/up.gif'!"}},
        {"links are judged against the start URL, not the page they stand on",
         {ALL_KINDS | SCOPE_NO_CLIMB, std::nullopt, start, "http://h/a/b/c/d/page.html", 3, {}},
         "<A HREF=../e.html><A HREF=../../../f.html>",
         {{"http://h/a/b/c/e.html", 4}},
         {"* Want link 'http://h/a/b/c/e.html'!", "* 'http://h/a/f.html' is upward."}},
        {"all: every http and https link, and nothing else",
         {ALL_KINDS | SCOPE_ALL, std::nullopt, start, start, 1, {}},
         "<A HREF=http://other/x.html><A HREF=mailto:me@h><A HREF=ftp://h/f><A HREF=https://h/s>"
         "<A HREF=HTTPS://other/t>",
         {{"http://other/x.html", 2}, {"https://h/s", 2}, {"https://other/t", 2}},
         {"* Want link 'http://other/x.html'!", "* 'mailto:me@h' is not a HTTP link.",
          "* 'ftp://h/f' is not a HTTP link.", "* Want link 'https://h/s'!",
          "* Want link 'HTTPS://other/t'!"}},
        {"a port no connection can go to makes a reference malformed",
         {ALL_KINDS | SCOPE_ALL, std::nullopt, start, start, 1, {}},
         "<A HREF=http://h:70000/x.html><A HREF=http://h:0/y.html><IMG SRC=http://h:8080/i.gif>",
         {{"http://h:8080/i.gif", 2}},
         {"* 'http://h:70000/x.html' is not a HTTP link.",
          "* 'http://h:0/y.html' is not a HTTP link.", "* Want image 'http://h:8080/i.gif'!"}},
        {"http and https of one host are one server, with its one directory tree",
         {ALL_KINDS | SCOPE_NO_CLIMB, std::nullopt, start, "https://h/a/b/index.html", 1, {}},
         "<A HREF=c.html><A HREF=/a/x.html><A HREF=http://h/a/b/p.html>"
         "<A HREF=https://other/a/b/q.html><IMG SRC=http://h/i.gif>",
         {{"https://h/a/b/c.html", 2}, {"http://h/a/b/p.html", 2}, {"http://h/i.gif", 2}},
         {"* Want link 'https://h/a/b/c.html'!", "* 'https://h/a/x.html' is upward.",
          "* Want link 'http://h/a/b/p.html'!",
          "* 'https://other/a/b/q.html' is on different host.", "* Want image 'http://h/i.gif'!"}},
        {"an IPv6 literal is a host like any other",
         {ALL_KINDS | SCOPE_SAME_SERVER,
          std::nullopt,
          "http://[::1]:8080/",
          "http://[::1]:8080/",
          1,
          {}},
         "<A HREF=/x.html><A HREF=http://[::2]/y.html><IMG SRC=http://[::1]/i.gif>",
         {{"http://[::1]:8080/x.html", 2}, {"http://[::1]/i.gif", 2}},
         {"* Want link 'http://[::1]:8080/x.html'!",
          "* 'http://[::2]/y.html' is on different host.", "* Want image 'http://[::1]/i.gif'!"}},
        {"the extension filter holds for links only",
         {ALL_KINDS | SCOPE_ALL, "html,htm", start, start, 1, {}},
         "<A HREF=pic.gif><A HREF=sub/><A HREF=p.HTM><IMG SRC=pic.gif>",
         {{"http://h/a/b/sub/", 2}, {"http://h/a/b/p.HTM", 2}, {"http://h/a/b/pic.gif", 2}},
         {"* 'http://h/a/b/pic.gif' has unwanted extension.", "* Want link 'http://h/a/b/sub/'!",
          "* Want link 'http://h/a/b/p.HTM'!", "* Want image 'http://h/a/b/pic.gif'!"}},
        {"an empty link or a fragment alone is the page itself, dropped without a word",
         {OPT_FOLLOW_LINKS | SCOPE_SAME_SERVER, std::nullopt, start, start, 1, {}},
         "<A HREF=\"\"><A HREF=#top><A HREF>",
         {},
         {}},
        {"references resolve as a browser resolves them",
         {ALL_KINDS | SCOPE_ALL, std::nullopt, start, "http://h/a/b.html", 1, {}},
         "<A HREF=?x><A HREF=c/../d.html><A HREF=//other/x><A HREF=search?q=a:b>"
         "<A HREF=../../../up.html#frag><A HREF=http:rel.html>",
         {{"http://h/a/b.html?x", 2},
          {"http://h/a/d.html", 2},
          {"http://other/x", 2},
          {"http://h/a/search?q=a:b", 2},
          {"http://h/up.html", 2}},
         {"* Want link 'http://h/a/b.html?x'!", "* Want link 'http://h/a/d.html'!",
          "* Want link 'http://other/x'!", "* Want link 'http://h/a/search?q=a:b'!",
          "* Want link 'http://h/up.html'!", "* 'http:rel.html' is not a HTTP link."}},
        {"values are read quoted or not, references decoded and blanks encoded",
         {ALL_KINDS | SCOPE_ALL, std::nullopt, start, start, 1, {}},
         "<A HREF='q.html'><A HREF=\"p?a=1&amp;b=2\"><IMG SRC=\"my pic.gif\">"
         "<A TITLE=HREF HREF=caf&eacute;.html>",
         {{"http://h/a/b/q.html", 2},
          {"http://h/a/b/p?a=1&b=2", 2},
          {"http://h/a/b/my%20pic.gif", 2},
          {"http://h/a/b/caf%C3%A9.html", 2}},
         {"* Want link 'http://h/a/b/q.html'!", "* Want link 'http://h/a/b/p?a=1&b=2'!",
          "* Want image 'http://h/a/b/my%20pic.gif'!",
          "* Want link 'http://h/a/b/caf%C3%A9.html'!"}},
        {"the extension filter reads the path, not the query",
         {OPT_FOLLOW_LINKS | SCOPE_ALL, "html", start, start, 1, {}},
         "<A HREF=a.html?lang=en><A HREF=a.php?file=b.html>",
         {{"http://h/a/b/a.html?lang=en", 2}},
         {"* Want link 'http://h/a/b/a.html?lang=en'!",
          "* 'http://h/a/b/a.php?file=b.html' has unwanted extension."}},
        {"a kind whose option is off is dropped without a word",
         {OPT_IMAGES | SCOPE_ALL, std::nullopt, start, start, 1, {}},
         "<A HREF=x.html><FRAME SRC=f.html><EMBED SRC=e.mov><IMG SRC=i.gif>",
         {{"http://h/a/b/i.gif", 2}},
         {"* Want image 'http://h/a/b/i.gif'!"}},
        {"an unknown scope drops links without a word",
         {ALL_KINDS | 0x40000000u, std::nullopt, start, start, 1, {}},
         "<A HREF=x.html><BODY BACKGROUND=bg.png>",
         {{"http://h/a/b/bg.png", 2}},
         {"* Want image 'http://h/a/b/bg.png'!"}},
        {"a link already queued keeps its depth, yet is wanted again",
         {ALL_KINDS, std::nullopt, start, "http://h/a/b/p.html", 2, {"HTTP://H/a/b/./x.html"}},
         "<A HREF=x.html><AREA HREF=y.html>",
         {{"http://h/a/b/x.html", 2}, {"http://h/a/b/y.html", 3}},
         {"* Want link 'http://h/a/b/x.html'!", "* Want link 'http://h/a/b/y.html'!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The page is written while the arguments are evaluated, so it is in place before scan
        // starts.
        ScanRun run = scan(c.setup, writePage(c.page));
        EXPECT_EQ(run.queued, c.queued);
        EXPECT_EQ(run.messages, c.messages);
    }
}

// The directory part has 9 + 480 + 1 = 490 characters. The first reference adds 155, which makes
// 645 and is refused; ok makes 492 and fits, so one refusal does not end the scan. The message
// names the reference as written, not the resolved URL.
TEST_F(PageScan, DropsAReferenceThatWouldNotFitAUrl) {
    const std::string page = "http://h/" + std::string(480, 'd') + "/p.html";
    const std::string longRef = std::string(150, 'r') + ".html";
    ScanRun run = scan({OPT_FOLLOW_LINKS | SCOPE_ALL, std::nullopt, page, page, 1, {}},
                       writePage("<A HREF=" + longRef + "><A HREF=ok>"));
    EXPECT_EQ(run.queued, (Queued{{"http://h/" + std::string(480, 'd') + "/ok", 2}}));
    ASSERT_EQ(run.messages.size(), 2u);
    EXPECT_EQ(run.messages[0], "* '" + longRef + "' is too long.");
}

// A tag is read up to 64 KiB; a longer one yields nothing rather than a cut URL.
TEST_F(PageScan, TakesNoReferenceFromATagPastTheLongestRead) {
    const std::string start = "http://h/";
    // 60 KiB are 61440 bytes, which leaves room for the HREF behind them within the 65536 that are
    // read. 100 KiB push the second tag's HREF past that limit, and in the third tag the HREF
    // value itself is longer than the limit.
    const std::string padding60(60 * 1024, 't');
    const std::string padding100(100 * 1024, 't');
    ScanRun run =
        scan({OPT_FOLLOW_LINKS | SCOPE_ALL, std::nullopt, start, start, 1, {}},
             writePage("<A TITLE=" + padding60 + " HREF=near.html>" + "<A TITLE=" + padding100 +
                       " HREF=far.html>" + "<A HREF=" + padding100 + "><A HREF=after.html>"));
    // after.html shows that the reader finds the next tag again after two overlong ones.
    EXPECT_EQ(run.queued, (Queued{{"http://h/near.html", 2}, {"http://h/after.html", 2}}));
}

// The path lies in the fixture's directory, but no file is written there. The opening scan line is
// still logged, which the helper checks and removes, so the one complaint is all that remains. The
// selection then runs on a page without links and queues nothing.
TEST_F(PageScan, ReportsAPageThatCannotBeOpened) {
    const std::string missing = (dir / "missing.html").string();
    ScanRun run = scan({ALL_KINDS, std::nullopt, "http://h/", "http://h/", 1, {}}, missing);
    EXPECT_TRUE(run.queued.empty());
    EXPECT_EQ(run.messages, (Messages{"Can't open '" + missing + "'!"}));
}

} // namespace
