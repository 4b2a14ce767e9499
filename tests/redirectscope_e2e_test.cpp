// The scope of a job whose start URL redirects: a directory named without its
// slash, http to https on another port, another name of the host. Real
// servers: nginx over http and over TLS with the test CA, and python3's
// http.server with redirects of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/crawl_run.h"
#include "tests/support/files.h"
#include "tests/support/local_servers.h"
#include "tests/support/nginx_server.h"
#include "tests/support/test_certs.h"

namespace fs = std::filesystem;

namespace {

std::string origin(const char* prefix, std::uint16_t port) {
    return std::string(prefix) + ":" + std::to_string(port);
}

// Serves one directory tree over both http and https, so a page has the same path on either
// server. The index page is left to each test, because its links need ports that are known only
// once the servers run.
class RedirectScope : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(testCertDir().empty()) << "openssl could not make the test certificates";
        root = makeTempDir("quill-scope-");
        ASSERT_FALSE(root.empty());
        site = root + "/site";
        fs::create_directories(site + "/docs/sub");
        writeFile(site + "/docs/a.html", "<P>a</P>\n");
        writeFile(site + "/docs/sub/b.html", "<P>b</P>\n");
        writeFile(site + "/docs/pic.gif", "GIF89a");
        writeFile(site + "/outside.html", "<P>outside</P>\n");
        ASSERT_EQ(plain.start(site), 0);
        NginxTls tls;
        const std::string cert = testCertDir() + "/good";
        tls.sites.push_back({"localhost", cert + ".pem", cert + ".key"});
        ASSERT_EQ(secure.start(site, {"127.0.0.1"}, &tls), 0);
        settings.logMask = LOG_NORMAL | LOG_INFO;
        // The job has to know the test CA to accept the certificate of the https server.
        settings.web.caFile = testCertDir() + "/ca.pem";
    }
    void TearDown() override {
        freeServerList(settings);
        removeTree(root);
    }

    void writeIndex(const std::string& text) { writeFile(site + "/docs/index.html", text); }
    // Each run gets a data directory of its own, data1, data2 and so on, so stored() shows the
    // files of the latest run alone.
    JobRecord run(const std::string& url) {
        settings.dataPath = root + "/data" + std::to_string(++runs);
        return runner.run(settings, url);
    }
    // Call it after run(), which sets the path. A run that stored nothing may have made no
    // directory, which counts as an empty list.
    std::vector<std::string> stored() const {
        return fs::exists(*settings.dataPath) ? filesBelow(*settings.dataPath)
                                              : std::vector<std::string>{};
    }

    std::string root, site;
    NginxServer plain;
    NginxServer secure;
    Settings settings{};
    JobRunner runner;
    int runs = 0;
};

// Each start URL ends at /docs/ of localhost; the pages below it are stored,
// and neither what lies above it (with -Ld) nor the host it came from.
TEST_F(RedirectScope, TheStartUrlsRedirectsMoveTheScope) {
    const std::string http = origin("http://localhost", plain.port());
    const std::string https = origin("https://localhost", secure.port());
    LocalServer toHttps;
    LocalServer toName;
    ASSERT_EQ(toHttps.startRedirectServer(site, {{"/docs/", https + "/docs/"}}), 0);
    ASSERT_EQ(toName.startRedirectServer(site, {{"/docs/", http + "/docs/"}}), 0);
    writeIndex("<A HREF=\"a.html\">a</A> <A HREF=\"sub/b.html\">b</A>\n"
               "<A HREF=\"../outside.html\">up</A> <IMG SRC=\"pic.gif\">\n"
               "<A HREF=\"" +
               origin("http://127.0.0.1", plain.port()) + "/docs/a.html\">by address</A>\n");
    const std::vector<std::string> below = {"localhost/docs/a.html", "localhost/docs/index.html",
                                            "localhost/docs/pic.gif", "localhost/docs/sub/b.html"};
    std::vector<std::string> server = below;
    // The lists are compared in order, and "outside.html" sorts after everything in "docs/", so it
    // can simply go at the end.
    server.push_back("localhost/outside.html");
    const struct {
        const char* name;
        std::string start;
        std::string end;
    } kinds[] = {
        {"a directory without its slash", http + "/docs", http + "/docs/"},
        {"http to https on another port", origin("http://localhost", toHttps.port()) + "/docs/",
         https + "/docs/"},
        {"another name of the host", origin("http://127.0.0.1", toName.port()) + "/docs/",
         http + "/docs/"},
    };
    const struct {
        const char* name;
        std::uint32_t scope;
        const std::vector<std::string>& stored;
    } scopes[] = {{"-Ls", SCOPE_SAME_SERVER, server}, {"-Ld", SCOPE_NO_CLIMB, below}};
    // Two connection settings, three redirects and two scopes make 12 runs, each of which must
    // store the same files for its scope.
    for (const std::uint32_t connections : {0u, 4u}) {
        settings.web.connections = connections;
        for (const auto& kind : kinds) {
            for (const auto& scope : scopes) {
                SCOPED_TRACE(std::string(kind.name) + ", " + scope.name + ", -N" +
                             std::to_string(connections));
                settings.flags = OPT_FOLLOW_LINKS | OPT_IMAGES | scope.scope;
                const JobRecord record = run(kind.start);
                // Shows that the job really was redirected, and to the expected place, before the
                // stored files are compared.
                EXPECT_TRUE(hasLine(record, "Redirected to '" + kind.end + "'."))
                    << joinLines(record.lines);
                EXPECT_EQ(stored(), scope.stored) << joinLines(record.lines);
            }
        }
    }
}

// After http://localhost:R/ led to https, the job's http links to that server
// go to https at once: the redirecting server is asked once, for the start URL.
TEST_F(RedirectScope, LaterHttpLinksOfAServerThatMovedToHttpsAreAskedOverHttps) {
    const std::string https = origin("https://localhost", secure.port());
    LocalServer redirecting;
    ASSERT_EQ(redirecting.startRedirectServer(site, {{"/docs/", https + "/docs/"}}), 0);
    const std::string http = origin("http://localhost", redirecting.port());
    writeIndex("<A HREF=\"" + http + "/docs/a.html\">a</A>\n<A HREF=\"" + http +
               "/docs/sub/b.html\">b</A>\n");
    settings.flags = OPT_FOLLOW_LINKS | SCOPE_NO_CLIMB;
    const JobRecord record = run(http + "/docs/");
    // The page has two http links to the redirecting server, yet this line may appear just once,
    // since the switch is made for the server and not for each link.
    const std::string line = "Asking 'localhost:" + std::to_string(redirecting.port()) +
                             "' over https from now on: it redirected to https.";
    EXPECT_EQ(countLines(record, line), 1) << joinLines(record.lines);
    EXPECT_TRUE(hasLine(record, "Trying '" + https + "/docs/sub/b.html'..."))
        << joinLines(record.lines);
    EXPECT_FALSE(hasText(record, "Trying '" + http + "/docs/a.html'"));
    EXPECT_EQ(stored(),
              (std::vector<std::string>{"localhost/docs/a.html", "localhost/docs/index.html",
                                        "localhost/docs/sub/b.html"}));
    // The server's own log backs up what the job reported. The space after "/docs/" ends the path
    // there, so the first search finds the start URL's request and not one for a page below it.
    const std::string log = readFile(redirecting.logPath());
    EXPECT_NE(log.find("\"GET /docs/ "), std::string::npos) << log;
    EXPECT_EQ(log.find("\"GET /docs/a.html"), std::string::npos) << log;
}

} // namespace
