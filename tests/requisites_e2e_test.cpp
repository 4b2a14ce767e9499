// Page requisites as a user mirrors a site with them: nginx serves a small
// site that uses every form a page has of naming what it needs, and the
// program, run without a display, stores what the options admit.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/mirror_run.h"
#include "support/nginx_server.h"
#include "support/program_run.h"
#include "support/scripted_server.h"

namespace fs = std::filesystem;

namespace {

using Files = std::set<std::string>;

// The start page is docs/index.html; every requisite form of a page and of a
// style sheet, and a few things that are no requisites.
const std::map<std::string, std::string> SITE = {
    {"docs/index.html",
     "<!DOCTYPE html>\n<html><head>\n"
     "<link rel=stylesheet href=\"css/main.css\">\n"
     "<link rel='preload' as='font' href='fonts/a.woff2' crossorigin>\n"
     "<link rel=icon href=/favicon.ico>\n"
     "<link rel=stylesheet href=\"../_static/theme.css\">\n"
     "<script src=\"js/app.js?v=1&amp;x=2\"></script>\n"
     "<style>@import 'css/string.css';\nbody { background: url(\"img/style.png\") }</style>\n"
     "</head><body>\n"
     "<!-- <img src=\"img/comment.png\"> <a href=\"commented.html\">old</a> -->\n"
     "<img alt=\"a > b\" src=\"img/alt.png\">\n"
     "<img srcset=\"img/small.png 1x, img/large.png 2x\" src=img/fallback.png>\n"
     "<picture><source srcset=\"img/pic.webp\"><img src='img/pic.jpg'></picture>\n"
     "<div style=\"background-image: url(img/inline.png)\"></div>\n"
     "<img src=\"//127.0.0.1:PORT/docs/img/protocol.png\">\n"
     "<img src=\"http://127.0.0.2:PORT/far/remote.png\">\n"
     "<a href=\"page.html\">page</a> <a href=\"notes.txt\">notes</a>\n"
     "</body></html>\n"},
    {"docs/page.html", "<img src=img/before.png><base href=\"/other/\"><img src=after.png>"
                       "<a href=\"/docs/deeper.html\">deeper</a>\n"},
    {"docs/deeper.html", "deeper\n"},
    {"docs/notes.txt", "notes\n"},
    {"docs/commented.html", "old\n"},
    {"docs/css/main.css", "@import url(\"more.css\");\n"
                          "@font-face { font-family: f; src: url(../fonts/face.woff) }\n"
                          ".a { background: url('../img/css.png') }\n"},
    {"docs/css/more.css", "/* url(comment.png) */ .b { background: url(deep.png) }\n"},
    {"docs/css/string.css", "p { color: red }\n"},
    {"docs/css/deep.png", "png"},
    {"_static/theme.css", "body { background: url(theme.png) }\n"},
    {"_static/theme.png", "png"},
    {"favicon.ico", "ico"},
    {"docs/fonts/a.woff2", "woff2"},
    {"docs/fonts/face.woff", "woff"},
    {"docs/js/app.js", "js"},
    {"other/after.png", "png"},
};

const char* const IMAGES[] = {"style",    "comment", "alt",    "small",    "large",
                              "fallback", "css",     "inline", "protocol", "before"};

class Requisites : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir("requisites");
        ASSERT_FALSE(root.empty());
        site = root / "site";
        work = root / "work";
        fs::create_directories(work);
        ASSERT_EQ(server.start(site.string(), {"127.0.0.1", "127.0.0.2"}), 0)
            << "nginx must start on 127.0.0.1 and 127.0.0.2";
        port = std::to_string(server.port());
        for (const auto& [path, text] : SITE) {
            fs::create_directories((site / path).parent_path());
            writeFile(site / path, withPort(text, port));
        }
        fs::create_directories(site / "docs/img");
        for (const char* name : IMAGES)
            writeFile(site / "docs/img" / (std::string(name) + ".png"), "png");
        writeFile(site / "docs/img/pic.webp", "webp");
        writeFile(site / "docs/img/pic.jpg", "jpg");
        fs::create_directories(site / "far");
        writeFile(site / "far/remote.png", "png");
    }
    void TearDown() override {
        server.stop();
        fs::remove_all(root);
    }

    Files mirror(std::vector<std::string> options, const std::string& name) {
        const fs::path data = root / name;
        ProgramRun run;
        run.workDir = work.string();
        run.args = std::move(options);
        run.args.push_back("-T" + data.string());
        run.args.push_back("http://127.0.0.1:" + port + "/docs/index.html");
        const ProgramResult result = runProgram(run);
        EXPECT_EQ(result.exitCode, 0) << result.out;
        const std::vector<std::string> files = filesBelow(data);
        return Files(files.begin(), files.end());
    }

    fs::path root, site, work;
    NginxServer server;
    std::string port;
};

Files local(std::initializer_list<const char*> paths) {
    Files files;
    for (const char* path : paths)
        files.insert(std::string("127.0.0.1/") + path);
    return files;
}

// Links keep the default scanner's scope, depth and extension rules (-Ld -D2 -Ehtml);
// requisites follow none of them, nor -I-, only the requisites setting.
TEST_F(Requisites, EveryFormOfRequisiteIsFetchedAndOnlyWhatTheOptionsAdmit) {
    const Files pageServer = local({
        "docs/index.html",        "docs/css/main.css",
        "docs/css/more.css",      "docs/css/deep.png",
        "docs/css/string.css",    "docs/fonts/a.woff2",
        "docs/fonts/face.woff",   "favicon.ico",
        "_static/theme.css",      "_static/theme.png",
        "docs/js/app.js.v=1.x=2", "docs/img/style.png",
        "docs/img/alt.png",       "docs/img/small.png",
        "docs/img/large.png",     "docs/img/fallback.png",
        "docs/img/pic.webp",      "docs/img/pic.jpg",
        "docs/img/inline.png",    "docs/img/css.png",
        "docs/img/protocol.png",  "docs/page.html",
        "docs/img/before.png",    "other/after.png",
    });
    const std::vector<std::string> options = {"-Ld", "-D2", "-Ehtml", "-I-"};
    std::vector<std::string> page = options;
    page.push_back("-P");
    EXPECT_EQ(mirror(page, "page"), pageServer);

    // Fetched ahead over persistent connections, the same.
    page.push_back("-N4");
    EXPECT_EQ(mirror(page, "ahead"), pageServer);

    std::vector<std::string> any = options;
    any.push_back("-Pa");
    Files anyServer = pageServer;
    anyServer.insert("127.0.0.2/far/remote.png");
    EXPECT_EQ(mirror(any, "any"), anyServer);

    // Without links a page still gets what it needs.
    Files noLinks = pageServer;
    for (const char* file : {"docs/page.html", "docs/img/before.png", "other/after.png"})
        noLinks.erase(std::string("127.0.0.1/") + file);
    EXPECT_EQ(mirror({"-L-", "-P"}, "nolinks"), noLinks);
}

// -P- is the default scanner: it reads tags in comments, is cut short by a
// ">" inside a value and knows neither LINK nor SCRIPT, yet reads quoted
// values and resolves references as a browser does.
TEST_F(Requisites, WithoutRequisitesTheDefaultScannerReadsItsOwnTags) {
    EXPECT_EQ(mirror({"-Ld", "-D2", "-P-"}, "default"),
              local({"docs/index.html", "docs/img/comment.png", "docs/commented.html",
                     "docs/img/fallback.png", "docs/img/pic.jpg", "docs/img/protocol.png",
                     "docs/page.html", "docs/notes.txt"}));
}

std::string served(const std::string& type, const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type +
           "\r\nLast-Modified: Mon, 01 Jun 2026 10:00:00 GMT\r\n\r\n" + body;
}

const std::string NOT_MODIFIED = "HTTP/1.0 304 Not Modified\r\n\r\n";

// The second run is told that the extensionless page, and with requisites the
// style sheet below it, have not changed: their stored copies are read again
// by the media type kept with them, so the change further down is found.
TEST(RequisitesRescan, ANotModifiedPageAndStyleSheetLeadToADeepChange) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> first;  // replies of the first run, in order
        std::vector<std::string> second; // of the second
        std::vector<std::string> secondRequests;
        const char* changedFile;
        const char* changedBody;
    };
    const Case cases[] = {
        {"an extensionless page without requisites",
         {"-P-"},
         {served("text/html", "<a href=next>next</a>"), served("text/html", "old")},
         {NOT_MODIFIED, served("text/html", "new")},
         {"GET /guide HTTP/1.0", "GET /next HTTP/1.0"},
         "next",
         "new"},
        {"a page, a style sheet and its import",
         {"-P"},
         {served("text/html", "<link rel=stylesheet href=style.css>"),
          served("text/css", "@import 'deep.css';"), served("text/css", "a { color: red }")},
         {NOT_MODIFIED, NOT_MODIFIED, served("text/css", "a { background: url(new.png) }"),
          served("image/png", "png")},
         {"GET /guide HTTP/1.0", "GET /style.css HTTP/1.0", "GET /deep.css HTTP/1.0",
          "GET /new.png HTTP/1.0"},
         "new.png",
         "png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = makeTempDir("rescan");
        ASSERT_FALSE(root.empty());
        ScriptedServer server;
        ASSERT_EQ(server.start(), 0);
        ProgramRun run;
        run.workDir = root;
        run.args = c.options;
        run.args.push_back("-N0"); // the classic mode: the replies go out in order
        run.args.push_back("-T" + root + "/data");
        run.args.push_back(server.url("/guide"));
        for (const std::string& reply : c.first)
            server.addReply(reply);
        EXPECT_EQ(runProgram(run).exitCode, 0);
        ASSERT_EQ(server.requests().size(), c.first.size());
        for (const std::string& reply : c.second)
            server.addReply(reply);
        const ProgramResult again = runProgram(run);
        std::vector<std::string> lines;
        const std::vector<std::string> requests = server.requests();
        for (std::size_t i = c.first.size(); i < requests.size(); ++i)
            lines.push_back(requests[i].substr(0, requests[i].find("\r\n")));
        EXPECT_EQ(lines, c.secondRequests) << again.out;
        EXPECT_NE(requests[c.first.size()].find("If-Modified-Since: "), std::string::npos);
        EXPECT_EQ(readFile(root + "/data/127.0.0.1/" + c.changedFile), c.changedBody);
        server.stop();
        fs::remove_all(root);
    }
}

} // namespace
