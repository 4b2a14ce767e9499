// A data directory on a file system that refuses xattrs (vfat, exFAT, some
// network shares): the journal keeps what the files cannot, nothing is
// written beside them, and a tree an older run left with companion records
// is taken over without fetching anything again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "crawl/journal.h"
#include "platform/xattr.h"
#include "support/companion_record.h"
#include "support/crawl_run.h"
#include "support/files.h"
#include "support/journal_after.h"
#include "support/scripted_server.h"
#include "support/vfat_mount.h"

namespace {

constexpr char DATE_A[] = "Mon, 01 Jun 2026 10:00:00 GMT";
constexpr char DATE_B[] = "Tue, 02 Jun 2026 10:00:00 GMT";
constexpr char DATE_C[] = "Wed, 03 Jun 2026 10:00:00 GMT";
const std::string NOT_MODIFIED = "HTTP/1.0 304 Not Modified\r\nContent-Length: 0\r\n\r\n";

struct XattrsRefused {
    XattrsRefused() { forceAttributeCompanion(true); }
    ~XattrsRefused() { forceAttributeCompanion(false); }
};

std::string reply(const std::string& type, const std::string& header, const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n" + header +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each request's target and its If-Modified-Since, from the `from`th on.
std::vector<std::string> asked(const ScriptedServer& server, std::size_t from) {
    std::vector<std::string> lines;
    const std::vector<std::string> requests = server.requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
        const std::string& request = requests[i];
        std::string line = requestTarget(request);
        const std::string field = "\r\nIf-Modified-Since: ";
        if (const std::size_t at = request.find(field); at != std::string::npos) {
            const std::size_t value = at + field.size();
            line += " since " + request.substr(value, request.find("\r\n", value) - value);
        }
        lines.push_back(line);
    }
    return lines;
}

class RefusedAttributes : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir("refused-attributes");
        ASSERT_FALSE(root.empty());
        ASSERT_EQ(server.start(), 0);
        settings.dataPath = root;
        settings.flags = OPT_FOLLOW_LINKS | OPT_MODIFIED_ONLY;
    }
    void TearDown() override {
        server.stop();
        removeTree(root);
    }

    // Every item of the site answered "not modified".
    std::vector<std::string> runAllCurrent() {
        for (const char* path : {"/d/", "/d/next", "/d/last"})
            server.addFor(path, {NOT_MODIFIED});
        const std::size_t before = server.requests().size();
        JobRunner().run(settings, server.url("/d/"));
        return asked(server, before);
    }

    std::string root;
    ScriptedServer server;
    Settings settings{};
};

// /d/next has no name of a page: only the type it was served with, kept by
// the journal, says that its links are to be followed when it is found
// current. /d/last came without a Last-Modified: its Date stands in. Under
// link conversion the journal also says which copies are conversion's.
TEST_F(RefusedAttributes, TheJournalKeepsWhatTheFilesCannot) {
    XattrsRefused refused;
    const struct {
        int convert;
        std::vector<std::string> files;
    } cases[] = {
        {0, {"127.0.0.1/d/index.html", "127.0.0.1/d/last", "127.0.0.1/d/next"}},
        {1, {"127.0.0.1/d/index.html", "127.0.0.1/d/last", "127.0.0.1/d/next.html"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.convert);
        settings.dataPath = root + "/" + std::to_string(c.convert);
        settings.web.convert = c.convert;
        server.addFor("/d/", {reply("text/html", std::string("Last-Modified: ") + DATE_A + "\r\n",
                                    "<a href=next>n</a>")});
        server.addFor("/d/next",
                      {reply("text/html", std::string("Last-Modified: ") + DATE_B + "\r\n",
                             "<a href=last>l</a>")});
        server.addFor("/d/last",
                      {reply("text/plain", std::string("Date: ") + DATE_C + "\r\n", "x")});
        JobRunner().run(settings, server.url("/d/"));
        EXPECT_EQ(filesBelow(*settings.dataPath), c.files) << "no record beside any file";

        EXPECT_EQ(runAllCurrent(),
                  (std::vector<std::string>{std::string("/d/ since ") + DATE_A,
                                            std::string("/d/next since ") + DATE_B,
                                            std::string("/d/last since ") + DATE_C}));
    }
}

// The tree as an older run left it: no journal, and the attributes in a
// record beside each file. The run asks with the records' dates, moves what
// they held into the journal and removes them; the next run asks the same.
TEST_F(RefusedAttributes, ATreeWithCompanionRecordsIsTakenOverWithoutFetchingAgain) {
    XattrsRefused refused;
    const std::string site = root + "/127.0.0.1/d/";
    ASSERT_TRUE(std::filesystem::create_directories(site));
    writeFile(site + "index.html", "<a href=next>n</a>");
    writeFile(site + "next", "<a href=last>l</a>");
    writeFile(site + "last", "x");
    writeCompanionRecord(site + "index.html", {{"HTTP.LMODIFIED", keptText(DATE_A)},
                                               {"HTTP.CTYPE", keptText("text/html")}});
    writeCompanionRecord(site + "next", {{"HTTP.LMODIFIED", keptText(DATE_B)},
                                         {"HTTP.CTYPE", keptText("text/html")}});
    writeCompanionRecord(site + "last", {{"HTTP.LMODIFIED", keptText(DATE_C)},
                                         {"HTTP.CTYPE", keptText("text/plain")}});
    const std::vector<std::string> current = {std::string("/d/ since ") + DATE_A,
                                              std::string("/d/next since ") + DATE_B,
                                              std::string("/d/last since ") + DATE_C};
    EXPECT_EQ(runAllCurrent(), current);
    EXPECT_EQ(filesBelow(root), (std::vector<std::string>{"127.0.0.1/d/index.html",
                                                          "127.0.0.1/d/last", "127.0.0.1/d/next"}));
    {
        JournalAfter after(root);
        ASSERT_NE(after.journal, nullptr);
        const std::optional<JournalItem> next =
            journalFindItem(after.journal, server.url("/d/next"));
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->lastModified, DATE_B);
        EXPECT_EQ(next->mediaType, "text/html");
    }
    EXPECT_EQ(runAllCurrent(), current) << "the journal asks as the records did";
}

// A tree made on a USB stick as a desktop mounts it: vfat through FUSE, its
// modes the mount's (0755), no xattrs, vfat's names. The journal is kept
// there, every page lands under a name vfat takes, pages whose names differ
// only in case stay two, and the next run asks with the journal's dates.
TEST_F(RefusedAttributes, ACrawlOntoAVfatStickKeepsItsJournalNamesAndDates) {
    VfatMount stick(root);
    if (!stick.mounted)
        GTEST_SKIP() << "no FUSE here for fusefat";
    settings.dataPath = stick.path;
    settings.web.convert = 1;
    settings.logMask = LOG_NORMAL | LOG_INFO;
    const std::string dated = std::string("Last-Modified: ") + DATE_A + "\r\n";
    const std::vector<std::pair<std::string, std::string>> pages = {{"/d/a:b.html", "colon"},
                                                                    {"/d/Page.html", "upper"},
                                                                    {"/d/page.html", "lower"},
                                                                    {"/d/con", "device"},
                                                                    {"/d/what%3F", "escaped"}};
    std::string index;
    for (const auto& [path, body] : pages) {
        index += "<a href=\"" + path + "\">x</a>";
        server.addFor(path, {reply("text/plain", dated, body)});
    }
    server.addFor("/d/", {reply("text/html", dated, index)});
    const JobRecord record = JobRunner().run(settings, server.url("/d/"));
    EXPECT_FALSE(hasText(record, "without the journal")) << joinLines(record.lines);
    EXPECT_FALSE(hasText(record, "Can't")) << joinLines(record.lines);
    std::vector<std::string> bodies;
    for (const std::string& file : filesBelow(stick.path)) {
        if (!file.ends_with("/index.html"))
            bodies.push_back(readFile(stick.path + "/" + file));
    }
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"colon", "device", "escaped", "lower", "upper"}))
        << "no record beside any file";

    const std::size_t before = server.requests().size();
    for (const auto& [path, body] : pages)
        server.addFor(path, {NOT_MODIFIED});
    server.addFor("/d/", {NOT_MODIFIED});
    JobRunner().run(settings, server.url("/d/"));
    const std::vector<std::string> again = asked(server, before);
    EXPECT_EQ(again.size(), pages.size() + 1);
    for (const std::string& line : again)
        EXPECT_TRUE(line.ends_with(std::string(" since ") + DATE_A)) << line;
}

} // namespace
