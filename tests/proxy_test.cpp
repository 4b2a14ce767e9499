/*
 * Fetches a document from a local web server through an authenticating proxy, and checks the reply
 * status, the saved file and the log. ProxiedSite starts both servers and points the job's
 * settings at the proxy; a test then adds credentials and calls fetch. The last test runs the
 * whole program instead, with proxy variables in its environment, and tells from the servers'
 * records which of them was contacted.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/fetch.h"
#include "engine/reply.h"
#include "tests/support/files.h"
#include "tests/support/local_servers.h"
#include "tests/support/program_run.h"
#include "tests/support/test_job.h"

namespace {

// A real proxy with Basic authentication in front of a real web server.
struct ProxiedSite {
    // The servers start before the settings are filled, because the proxy's port is known only
    // then. Failures are recorded with EXPECT, since the fatal ASSERT forms cannot be used in a
    // constructor.
    ProxiedSite() {
        site = net.path("site");
        std::filesystem::create_directory(site);
        writeFile(site + "/doc.txt", "through the proxy\n");
        EXPECT_EQ(web.startHttpServer(site), 0) << "python3 -m http.server did not start";
        EXPECT_EQ(proxy.startProxy("quill", "s3cret"), 0) << "tinyproxy did not start";
        net.settings.flags = OPT_USE_PROXY;
        net.settings.proxyHost = "127.0.0.1";
        net.settings.proxyPort = proxy.port();
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(web.port()) + "/doc.txt";
    }
    int fetch(ReplyInfo& reply) {
        reply.localPath = net.path("doc.txt");
        // The job takes a bare pointer to the URL, so this string has to live until fetchItem
        // returns.
        const std::string current = url();
        net.job.fetch.currentUrl = current.c_str();
        return fetchItem(&net.job.fetch, LocalUrl(web.port(), "doc.txt").parts, reply);
    }

    // Members are destroyed in reverse order, so both servers go before the job whose directory
    // they serve from.
    TestJob net;
    std::string site;
    LocalServer web;
    LocalServer proxy;
};

TEST(Proxy, FetchesThroughTheProxyWithItsCredentialsInEitherMode) {
    for (const std::uint32_t connections : {0u, 1u}) {
        SCOPED_TRACE("connections " + std::to_string(connections));
        ProxiedSite fixture;
        fixture.net.settings.proxyUser = "quill";
        fixture.net.settings.proxyPassword = "s3cret";
        fixture.net.settings.web.connections = connections;
        fixture.net.openLog(LOG_INFO);
        // Twice: over a persistent connection the second request may go on the
        // proxy connection of the first, and needs the credentials all the same.
        for (int round = 0; round < 2; ++round) {
            ReplyInfo reply{};
            ASSERT_EQ(fixture.fetch(reply), 0);
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(readFile(reply.localPath), "through the proxy\n");
        }
        const std::vector<std::string> log = fixture.net.messages();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), "Connected to '127.0.0.1'...");
        // The body "through the proxy" and its newline make 18 bytes.
        EXPECT_EQ(log.back(), "18 Bytes received.");
    }
}

TEST(Proxy, RefusesWrongOrMissingCredentials) {
    // Without a password neither setting is touched, so that case sends whatever the job has by
    // default.
    const struct {
        const char* name;
        std::optional<std::string> password;
    } cases[] = {
        {"wrong password", "wrong"},
        {"no credentials", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxiedSite fixture;
        if (c.password) {
            fixture.net.settings.proxyUser = "quill";
            fixture.net.settings.proxyPassword = c.password;
        }
        ReplyInfo reply{};
        // A refusal by the proxy is still a completed exchange: fetchItem returns 0 and the status
        // carries the answer. Its error page must not be saved as the document.
        ASSERT_EQ(fixture.fetch(reply), 0);
        // tinyproxy answers 407, or 401 to credentials it does not accept.
        EXPECT_TRUE(reply.status == 407 || reply.status == 401) << reply.status;
        EXPECT_FALSE(fileExists(reply.localPath));
    }
}

} // namespace

// Only the profile names a proxy: the variables other programs take one from
// are not read, by the program or by the libraries it uses.
TEST(Proxy, TheEnvironmentsProxyVariablesAreNotRead) {
    TestJob net;
    const std::string site = net.path("site");
    std::filesystem::create_directory(site);
    writeFile(site + "/doc.txt", "direct\n");
    LocalServer web;
    LocalServer proxy;
    // Both servers serve the same directory, so the downloaded text could not show which one
    // answered. The file of recorded request heads does: it has to exist for the web server and
    // must be missing for the proxy.
    ASSERT_EQ(web.startRedirectServer(site, {}), 0);
    ASSERT_EQ(proxy.startRedirectServer(site, {}), 0);
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/";
    ProgramRun run;
    run.workDir = net.dir;
    run.args = {"-T" + net.path("data"),
                "http://127.0.0.1:" + std::to_string(web.port()) + "/doc.txt"};
    // Both spellings are set because programs and libraries differ in which of them they read.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        run.environment.emplace_back(name, proxyUrl);
    run.environment.emplace_back("no_proxy", "");
    const ProgramResult result = runProgram(run);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(readFile(net.path("data/127.0.0.1/doc.txt")), "direct\n") << result.out;
    EXPECT_TRUE(std::filesystem::exists(web.headsPath()));
    EXPECT_FALSE(std::filesystem::exists(proxy.headsPath())) << readFile(proxy.headsPath());
}
