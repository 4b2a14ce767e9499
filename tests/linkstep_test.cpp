// The link step as the worker runs it: which stored items are read, and which
// of their references are queued, with the default scanner and with the
// browser's reader that page requisites bring.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "crawl/itemlinks.h"
#include "crawl/linkstep.h"
#include "engine/metadata.h"
#include "engine/reply.h"
#include "tests/support/files.h"
#include "tests/support/test_job.h"

namespace {

using Queued = std::vector<std::pair<std::string, std::uint32_t>>;

constexpr const char* START = "http://h/docs/index.html";

struct StepRun {
    Queued queued;
    std::vector<std::string> messages;
};

class LinkStep : public ::testing::Test {
  protected:
    void SetUp() override {
        net.settings.flags = OPT_FOLLOW_LINKS | OPT_IMAGES | SCOPE_NO_CLIMB;
        net.settings.web.requisites = REQUISITES_PAGE_SERVER;
        net.job.startUrl = START;
        net.job.scopeUrl = START;
        net.job.currentUrl = START;
        net.job.currentDepth = 1;
    }

    // The link step after a 200 reply that brought `body`.
    StepRun afterReply(const std::string& body, const std::string& contentType) {
        ReplyInfo reply{};
        reply.status = 200;
        reply.contentType = contentType;
        reply.localPath = net.path("item");
        reply.body = body;
        return step(reply);
    }
    // The link step after a 304 for the copy stored as `name`.
    StepRun afterNotModified(const std::string& name, const std::string& stored,
                             const std::string& storedType) {
        ReplyInfo reply{};
        reply.localPath = net.path(name);
        writeFile(reply.localPath, stored);
        reply.status = 200;
        reply.contentType = storedType;
        writeHttpMetadata(reply, nullptr);
        reply.status = 304;
        reply.contentType.clear();
        return step(reply);
    }
    // Read as the fetch reads it, then selected at the item's turn.
    StepRun step(const ReplyInfo& reply) {
        ItemLinks links;
        readItemLinks(net.settings, UrlNode{nullptr, net.job.currentUrl, net.job.currentDepth, 0},
                      reply, net.settings.logMask, links);
        selectItemLinks(&net.job, links);
        StepRun run;
        for (UrlNode* node = net.job.urls.head; node != nullptr; node = node->next)
            run.queued.emplace_back(node->url, node->depth);
        urlListFree(net.job.urls);
        run.messages = net.messages();
        net.openLog(net.settings.logMask);
        return run;
    }
    static bool has(const StepRun& run, const std::string& message) {
        for (const std::string& line : run.messages)
            if (line == message)
                return true;
        return false;
    }

    TestJob net;
};

TEST_F(LinkStep, HyperlinksKeepTheDefaultRulesAndRequisitesOnlyTheirServer) {
    net.settings.extensions = "html";
    const std::string page = "<html><head>"
                             "<link rel=stylesheet href='../_static/up.css'>"
                             "<script src=\"js/app.js?v=1&amp;x=2\"></script></head><body>"
                             "<a href=a.html>a</a><a href=notes.txt>n</a>"
                             "<a href=../up.html>up</a><a href=#top>top</a>"
                             "<img src=\"\"><img src='#x'><img src=\"p.png#part\">"
                             "<img src=\"http://other/far.png\"><img src=\"data:image/png,xx\">"
                             "<img src=\"caf\xC3\xA9.png\"><img src=\"//h/pr.png\">"
                             "<a href=http://h:70000/docs/b.html>b</a><img src=//h:0/z.png>"
                             "<!-- <img src=comment.png> -->"
                             "</body></html>";
    const StepRun run = afterReply(page, "text/html; charset=utf-8");
    const Queued expected = {
        {"http://h/_static/up.css", 2},     {"http://h/docs/js/app.js?v=1&x=2", 2},
        {"http://h/docs/a.html", 2},        {"http://h/docs/p.png", 2},
        {"http://h/docs/caf%C3%A9.png", 2}, {"http://h/pr.png", 2},
    };
    EXPECT_EQ(run.queued, expected);
    EXPECT_TRUE(has(run, "Scanning 'http://h/docs/index.html' for links..."));
    EXPECT_TRUE(has(run, "* Want requisite 'http://h/_static/up.css'!"));
    EXPECT_TRUE(has(run, "* 'http://h/docs/notes.txt' has unwanted extension."));
    EXPECT_TRUE(has(run, "* 'http://h/up.html' is upward."));
    EXPECT_TRUE(has(run, "* 'http://other/far.png' is on different host."));
    EXPECT_TRUE(has(run, "* 'data:image/png,xx' is not a HTTP link."));
    // A port no connection can go to: not even the wrapped one is tried.
    EXPECT_TRUE(has(run, "* 'http://h:70000/docs/b.html' is not a HTTP link."));
    EXPECT_TRUE(has(run, "* 'http://h:0/z.png' is not a HTTP link."));

    net.settings.web.requisites = REQUISITES_ANY_SERVER;
    const StepRun any = afterReply(page, "text/html");
    EXPECT_NE(std::find(any.queued.begin(), any.queued.end(),
                        std::pair<std::string, std::uint32_t>("http://other/far.png", 2)),
              any.queued.end());
}

// The page's bytes are decoded by the charset it was served with, and a
// rescan after a 304 by the one kept with the copy.
TEST_F(LinkStep, ThePagesCharsetDecidesItsUrls) {
    const Queued expected = {{"http://h/docs/caf%C3%A9.png", 2}};
    EXPECT_EQ(afterReply("<img src=caf\xE9.png>", "text/html; charset=windows-1252").queued,
              expected);
    EXPECT_EQ(
        afterNotModified("page", "<img src=caf\xC3\xA9.png>", "text/html; charset=utf-8").queued,
        expected);
}

TEST_F(LinkStep, RequisitesIgnoreTheDepthLimitAndTheLinkOptions) {
    const std::string page = "<a href=next.html>n</a><img src=i.png>";
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::uint32_t depth;
        Queued queued;
    };
    const Case cases[] = {
        {"at the depth limit, only requisites",
         OPT_FOLLOW_LINKS | OPT_MAX_DEPTH,
         3,
         {{"http://h/docs/i.png", 4}}},
        {"above it, both",
         OPT_FOLLOW_LINKS | OPT_MAX_DEPTH,
         2,
         {{"http://h/docs/next.html", 3}, {"http://h/docs/i.png", 3}}},
        {"no links, no images: still the requisites", 0, 1, {{"http://h/docs/i.png", 2}}},
    };
    net.settings.maxDepth = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net.settings.flags = c.flags;
        net.job.currentDepth = c.depth;
        EXPECT_EQ(afterReply(page, "text/html").queued, c.queued);
    }
}

TEST_F(LinkStep, BaseCountsForTheReferencesAfterIt) {
    const StepRun run =
        afterReply("<img src=before.png><base href='/other/dir/'><img src=after.png>"
                   "<base href='/ignored/'><a href=page.html>p</a>",
                   "text/html");
    const Queued expected = {{"http://h/docs/before.png", 2}, {"http://h/other/dir/after.png", 2}};
    EXPECT_EQ(run.queued, expected);
    // The link is judged by the scope against the start URL, wherever BASE points.
    EXPECT_TRUE(has(run, "* 'http://h/other/dir/page.html' is upward."));
}

TEST_F(LinkStep, UrlsUpToEightKibibytesAreTakenAndLongerOnesRefused) {
    const std::string longName(600, 'a');
    const std::string tooLong(LONG_URL_WIDTH, 'b');
    const StepRun run =
        afterReply("<img src=" + longName + "><img src=" + tooLong + ">", "text/html");
    ASSERT_EQ(run.queued.size(), 1u);
    EXPECT_EQ(run.queued[0].first, "http://h/docs/" + longName);
    EXPECT_TRUE(has(run, "* 'http://h/docs/" + tooLong + "' is too long."));
}

TEST_F(LinkStep, AStyleSheetsUrlsAndImportsAreRequisites) {
    net.job.currentUrl = "http://h/docs/css/main.css";
    const StepRun run = afterReply("@import \"more.css\";\n/* url(comment.png) */\n"
                                   "@font-face { src: url(../fonts/f.woff) }\n"
                                   "a { background: url('bg.png') }\n",
                                   "text/css");
    const Queued expected = {{"http://h/docs/css/more.css", 2},
                             {"http://h/docs/fonts/f.woff", 2},
                             {"http://h/docs/css/bg.png", 2}};
    EXPECT_EQ(run.queued, expected);

    net.settings.web.requisites = REQUISITES_NONE;
    const StepRun classic = afterReply("a { background: url(bg.png) }", "text/css");
    EXPECT_TRUE(classic.queued.empty());
    EXPECT_TRUE(classic.messages.empty());
}

// A 304 rereads the stored copy by the media type it was served with, and by
// its name only when none was kept: an extensionless page is no longer left
// unread. The default scanner once went by the name alone; this holds for it too.
TEST_F(LinkStep, ANotModifiedItemIsReadByItsStoredMediaTypeElseByItsName) {
    const std::string html = "<a href=\"a.html\">a</a>";
    struct Case {
        const char* name;
        std::uint32_t requisites;
        const char* file;
        const char* body;
        const char* storedType;
        bool read;
    };
    const Case cases[] = {
        {"extensionless HTML", REQUISITES_NONE, "guide", html.c_str(), "text/html", true},
        {"HTML name, served as text", REQUISITES_NONE, "x.html", html.c_str(), "text/plain", false},
        {"HTML name, no type kept", REQUISITES_NONE, "y.html", html.c_str(), "", true},
        {"no name, no type", REQUISITES_NONE, "z", html.c_str(), "", false},
        {"style sheet without requisites", REQUISITES_NONE, "s.css", "@import 'a.html';",
         "text/css", false},
        {"style sheet with requisites", REQUISITES_PAGE_SERVER, "t", "@import 'a.html';",
         "text/css", true},
        {"style sheet name, no type kept", REQUISITES_PAGE_SERVER, "u.css", "@import 'a.html';", "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net.settings.web.requisites = c.requisites;
        const StepRun run = afterNotModified(c.file, c.body, c.storedType);
        const Queued read = {{"http://h/docs/a.html", 2}};
        EXPECT_EQ(run.queued, c.read ? read : Queued{});
    }
}

} // namespace
