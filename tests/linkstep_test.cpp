// The link step as the worker runs it: which stored items are read, and which
// of their references are queued, with the default scanner and with the
// browser's reader that page requisites bring.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crawl/itemlinks.h"
#include "crawl/linkstep.h"
#include "engine/log.h"
#include "engine/metadata.h"
#include "engine/reply.h"
#include "tests/support/files.h"
#include "tests/support/test_job.h"

namespace {

using Queued = std::vector<std::pair<std::string, std::uint32_t>>;

constexpr const char* START = "http://h/docs/index.html";

// One step's result, copied out of the job and the log so that it outlives both being reset. The
// queue keeps list order, each URL paired with its depth.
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

    // A 200 reply that brought `body`, which it keeps pointing to.
    ReplyInfo replied(const std::string& body, const std::string& contentType) {
        ReplyInfo reply{};
        reply.status = 200;
        reply.contentType = contentType;
        reply.localPath = net.path("item");
        reply.body = body;
        return reply;
    }
    // The link step after a 200 reply that brought `body`.
    StepRun afterReply(const std::string& body, const std::string& contentType) {
        return step(replied(body, contentType));
    }
    // The link step after a 304 for the copy stored as `name`.
    StepRun afterNotModified(const std::string& name, const std::string& stored,
                             const std::string& storedType) {
        ReplyInfo reply{};
        reply.localPath = net.path(name);
        writeFile(reply.localPath, stored);
        reply.status = 200;
        reply.contentType = storedType;
        writeHttpMetadata("/", reply, nullptr);
        reply.status = 304;
        reply.contentType.clear();
        // As the fetch reads the stored copy before it asks.
        readHttpMetadata("/", reply);
        return step(reply);
    }
    // As the fetch reads the item, for a log that takes `logMask`.
    ItemLinks read(const ReplyInfo& reply, std::uint32_t logMask) {
        ItemLinks links;
        readItemLinks(net.settings, UrlNode{nullptr, net.job.currentUrl, net.job.currentDepth, 0},
                      reply, logMask, links);
        return links;
    }
    // As the item's turn selects.
    StepRun select(const ItemLinks& links) {
        selectItemLinks(&net.job, links);
        StepRun run;
        for (UrlNode* node = net.job.urls.head; node != nullptr; node = node->next)
            run.queued.emplace_back(node->url, node->depth);
        urlListFree(net.job.urls);
        run.messages = net.messages();
        net.openLog(net.settings.logMask);
        return run;
    }
    StepRun step(const ReplyInfo& reply) { return select(read(reply, net.settings.logMask)); }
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
    // Both pages name the same letter in different bytes. E9 in windows-1252 becomes C3 A9 in
    // UTF-8 before it is escaped; the second page has those two bytes already. Were that page read
    // as windows-1252, its name would come out as caf%C3%83%C2%A9.png.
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
    // With a limit of 3, a page at depth 3 would put its link at 4, so the link is dropped, but
    // its image is queued at 4. From depth 2 both land on 3, which is still allowed. In the last
    // case no flag asks for links or images, and the image comes in as a requisite.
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
    // before.png is resolved against the page's URL, after.png against the first BASE. The second
    // BASE has no effect, or page.html would be reported under /ignored/.
    const StepRun run =
        afterReply("<img src=before.png><base href='/other/dir/'><img src=after.png>"
                   "<base href='/ignored/'><a href=page.html>p</a>",
                   "text/html");
    const Queued expected = {{"http://h/docs/before.png", 2}, {"http://h/other/dir/after.png", 2}};
    EXPECT_EQ(run.queued, expected);
    // The link is judged by the scope against the start URL, wherever BASE points.
    EXPECT_TRUE(has(run, "* 'http://h/other/dir/page.html' is upward."));
}

// The lines a page's scan writes while its references are read and while they
// are selected: at the item's turn, in the page's order, each at its level,
// for either reader. Without the debug level only the others are written.
TEST_F(LinkStep, TheScansLinesComeInThePagesOrderAtTheirLevels) {
    struct Heard final : LogListener {
        void logLine(std::uint32_t level, const char* line) override {
            // Past the "hh:mm:ss  " prefix.
            lines.emplace_back(level, std::string(line).substr(10));
        }
        std::vector<std::pair<std::uint32_t, std::string>> lines;
    };
    using Lines = decltype(Heard::lines);
    const std::string scanning = "Scanning 'http://h/docs/index.html' for links...";
    const std::string page = "<a href=a.html><a href=mailto:x><img src=http://other/i.png>"
                             "<a href=../up.html>";
    const Lines all = {
        {LOG_INFO, scanning},
        {LOG_DEBUG, "* Want link 'http://h/docs/a.html'!"},
        {LOG_DEBUG, "* 'mailto:x' is not a HTTP link."},
        {LOG_DEBUG, "* 'http://other/i.png' is on different host."},
        {LOG_DEBUG, "* 'http://h/up.html' is upward."},
    };
    ReplyInfo missing{};
    missing.status = 304;
    missing.localPath = net.path("missing.html");
    struct Case {
        const char* name;
        std::uint32_t mask;
        ReplyInfo reply;
        Lines lines;
    };
    const Case cases[] = {
        {"every level", LOG_NORMAL | LOG_INFO | LOG_DEBUG, replied(page, "text/html"), all},
        {"no debug", LOG_NORMAL | LOG_INFO, replied(page, "text/html"), {{LOG_INFO, scanning}}},
        {"a copy that is gone",
         LOG_NORMAL | LOG_INFO,
         missing,
         {{LOG_INFO, scanning}, {LOG_NORMAL, "Can't open '" + missing.localPath + "'!"}}},
    };
    for (const std::uint32_t requisites : {REQUISITES_NONE, REQUISITES_PAGE_SERVER}) {
        net.settings.web.requisites = requisites;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (requisites != 0 ? ", requisites" : ""));
            Heard heard;
            logClose(net.job.log);
            net.job.log = logOpen(std::nullopt, &heard, c.mask);
            const ItemLinks links = read(c.reply, c.mask);
            selectItemLinks(&net.job, links);
            logClose(net.job.log);
            net.job.log = nullptr;
            EXPECT_EQ(heard.lines, c.lines);
            urlListFree(net.job.urls);
        }
    }
    net.openLog(net.settings.logMask);
}

// A page is read when it is fetched, maybe before the job learns that its
// server moved to https; at its turn the page's http links to that server
// are judged and queued over https all the same, each in its normal form.
TEST_F(LinkStep, AMoveToHttpsAfterThePageWasReadStillTakesItsLinks) {
    net.settings.flags = OPT_FOLLOW_LINKS | SCOPE_ALL;
    const std::string page = "<a href=a.html><a href='HTTP://h:80/docs/b.html'>"
                             "<img src='http://h:80?q'><a href=http://other/c.html>"
                             "<img src=https://h/i.png>";
    const ReplyInfo reply = replied(page, "text/html");
    const ItemLinks links = read(reply, net.settings.logMask);
    noteHttpsRedirect(net.job.httpsUpgrades, nullptr, "http://h/docs/", "https://H:8443/docs/");
    const StepRun run = select(links);
    const Queued expected = {
        {"https://h:8443/docs/a.html", 2},
        {"https://h:8443/docs/b.html", 2},
        {"https://h:8443/?q", 2},
        {"http://other/c.html", 2},
        {"https://h/i.png", 2},
    };
    EXPECT_EQ(run.queued, expected);
    const std::vector<std::string> messages = {
        "Scanning 'http://h/docs/index.html' for links...",
        "* Want link 'https://H:8443/docs/a.html'!",
        "* Want link 'https://H:8443/docs/b.html'!",
        "* Want requisite 'https://H:8443?q'!",
        "* Want link 'http://other/c.html'!",
        "* Want requisite 'https://h/i.png'!",
    };
    EXPECT_EQ(run.messages, messages);
}

TEST_F(LinkStep, UrlsUpToEightKibibytesAreTakenAndLongerOnesRefused) {
    const std::string longName(600, 'a');
    // The name alone fills LONG_URL_WIDTH, and the 14 characters of scheme, host and directory
    // come on top, so the resolved URL is over the limit.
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
    // The kept type wins over the name: x.html kept as text/plain isn't read, while guide and t
    // are read without an extension. With no type kept the name decides, and z gives no hint
    // either way. A style sheet also needs requisites, however it is recognised.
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
