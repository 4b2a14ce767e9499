// Jobs run by the real worker against real servers over https, IPv6, the
// proxy's tunnel and redirects: nginx with certificates of a CA made at test
// time, tinyproxy, python3's http.server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/crawl_run.h"
#include "tests/support/files.h"
#include "tests/support/local_servers.h"
#include "tests/support/net_peers.h"
#include "tests/support/nginx_server.h"
#include "tests/support/program_run.h"
#include "tests/support/test_certs.h"
#include "tests/support/tls_peer.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Pages that link to each other, an image and a page above a directory.
const std::map<std::string, std::string> SITE = {
    {"index.html", "<A HREF=\"a.html\">a</A> <A HREF=\"sub/b.html\">b</A>\n"
                   "<IMG SRC=\"img/pic.gif\">\n"},
    {"a.html", "<A HREF=\"index.html\">home</A> <A HREF=\"sub/\">sub</A>\n"},
    {"sub/b.html", "<A HREF=\"../a.html\">a</A> <A HREF=\"c.txt\">c</A>\n"},
    {"sub/index.html", "<P>sub</P>\n"},
    {"sub/c.txt", "plain text\n"},
    {"img/pic.gif", std::string("GIF89a\0\x01\x02", 9)},
};

// The keys of SITE in sorted order, because the tests compare this list directly with the result
// of filesBelow. A page added to SITE must be added here at its sorted place too.
const std::vector<std::string> SITE_FILES = {"a.html",     "img/pic.gif", "index.html",
                                             "sub/b.html", "sub/c.txt",   "sub/index.html"};

// Turns certificate names into nginx TLS sites: "good" becomes good.pem and good.key in the test
// certificate directory. The sites all carry the server name localhost, whichever certificate they
// present.
NginxTls sitesOf(std::initializer_list<const char*> names) {
    NginxTls tls;
    tls.protocols = "TLSv1.2 TLSv1.3";
    for (const char* name : names) {
        const std::string file = testCertDir() + "/" + name;
        tls.sites.push_back({"localhost", file + ".pem", file + ".key"});
    }
    return tls;
}

// Gives each test its own temporary tree with SITE written to disk, settings that trust the test
// CA, and a runner. Tests start servers on that tree, call run() and then compare stored() and the
// log lines with what they expect.
class Https : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(testCertDir().empty()) << "openssl could not make the test certificates";
        root = makeTempDir("quill-https-");
        ASSERT_FALSE(root.empty());
        site = root + "/site";
        for (const auto& [path, text] : SITE) {
            // Pages such as sub/b.html need their directory before they can be written.
            fs::create_directories(fs::path(site + "/" + path).parent_path());
            writeFile(site + "/" + path, text);
        }
        settings.logMask = LOG_NORMAL | LOG_INFO;
        // Links and images are both followed by default, so a job that starts at index.html
        // reaches all six files of SITE. Tests about a single item set the flags to 0.
        settings.flags = OPT_FOLLOW_LINKS | OPT_IMAGES;
        // Without this file the good certificate is refused as one of an unknown issuer.
        settings.web.caFile = testCertDir() + "/ca.pem";
    }
    void TearDown() override {
        freeServerList(settings);
        removeTree(root);
    }

    // A job into a fresh data directory.
    JobRecord run(const std::string& url) {
        // The first run uses data1, the second data2 and so on, so stored() shows what the latest
        // job left and nothing from the ones before it.
        settings.dataPath = root + "/data" + std::to_string(++runs);
        return runner.run(settings, url);
    }
    // Dereferences the optional path, so it may be called only once a run or the test itself has
    // set dataPath. It changes with the next run; keep a copy to look at an earlier job's files.
    std::string data() const { return *settings.dataPath; }
    std::vector<std::string> stored() const {
        // A job that fails before it stores anything may leave no data directory, which counts as
        // an empty list here.
        return fs::exists(data()) ? filesBelow(data()) : std::vector<std::string>{};
    }

    // nginx serving the site over TLS with the good certificate (or the ones
    // named), on 127.0.0.1 and, where there is one, ::1.
    void startTls(NginxServer& server, std::initializer_list<const char*> names = {"good"},
                  const NginxOptions& options = {}) {
        const NginxTls tls = sitesOf(names);
        // The second address exists for the name check: the same server is reached there under a
        // name its certificate was not issued for.
        std::vector<std::string> addresses = {"127.0.0.1", "127.0.0.2"};
        if (haveIpv6Loopback())
            addresses.push_back("[::1]");
        ASSERT_EQ(server.start(site, addresses, &tls, options), 0) << "nginx with TLS must start";
    }

    std::string root, site;
    Settings settings{};
    JobRunner runner;
    // Counts the data directories handed out, so that no two jobs of a test share one.
    int runs = 0;
};

std::string withPort(const std::string& prefix, std::uint16_t port, const std::string& path) {
    return prefix + ":" + std::to_string(port) + path;
}

// Mirrors the same tree twice, over http and over https, and expects the same files, contents and
// page count from both.
TEST_F(Https, MirrorsASiteOverHttpsAsOverHttp) {
    NginxServer plain;
    NginxServer secure;
    // With a charset, the pages come as text/html;charset=utf-8 and are scanned all the same.
    NginxOptions utf8;
    utf8.charset = "utf-8";
    ASSERT_EQ(plain.start(site, {"127.0.0.1"}, nullptr, utf8), 0);
    startTls(secure, {"good"}, utf8);

    JobRecord overHttp = run(withPort("http://localhost", plain.port(), "/index.html"));
    // Kept now, because data() names the next job's directory after the second run.
    const std::string httpData = data();
    JobRecord overHttps = run(withPort("https://localhost", secure.port(), "/index.html"));

    std::vector<std::string> expected;
    // The folder is named after the host without its port, so one list serves for both servers
    // although their ports differ.
    for (const std::string& file : SITE_FILES)
        expected.push_back("localhost/" + file);
    EXPECT_EQ(filesBelow(httpData), expected) << joinLines(overHttp.lines);
    EXPECT_EQ(stored(), expected) << joinLines(overHttps.lines);
    for (const std::string& file : SITE_FILES) {
        SCOPED_TRACE(file);
        EXPECT_EQ(readFile(data() + "/localhost/" + file), SITE.at(file));
        EXPECT_EQ(readFile(httpData + "/localhost/" + file), SITE.at(file));
    }
    EXPECT_EQ(overHttps.last.pagesRetrieved, overHttp.last.pagesRetrieved);
    EXPECT_TRUE(hasLine(overHttps, "Connected to 'localhost'...")) << joinLines(overHttps.lines);
    // A connection whose certificate checks out leaves no TLS line in the log.
    EXPECT_FALSE(hasText(overHttps, "TLS with")) << joinLines(overHttps.lines);
}

// The program itself, as a user runs it without a display: trusting the
// test's CA by its option, or verifying nothing.
TEST_F(Https, TheProgramMirrorsOverHttpsByItsCertificateOptions) {
    NginxServer stale;
    startTls(stale, {"stale"});
    const std::string server = "localhost:" + std::to_string(stale.port());
    const std::string work = root + "/work";
    fs::create_directories(work);
    // The certificate is expired in both cases. With the CA given, the job fails and stores
    // nothing. With "-C-" the whole site is stored, and the warning speaks of the unknown issuer
    // rather than the expiry, since this run has no CA to trace the certificate to.
    const struct {
        std::string option;
        std::string line;
        std::size_t stored;
    } cases[] = {
        {"-C" + testCertDir() + "/ca.pem", "TLS with '" + server + "' failed: Certificate expired",
         0},
        {"-C-",
         "Warning: TLS with '" + server +
             "' is not verified: Certificate of an unknown issuer (untrusted)",
         SITE_FILES.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // The program does not see these settings; the path is set so that data() and stored()
        // look where its -T option points.
        settings.dataPath = root + "/data" + std::to_string(++runs);
        ProgramRun program;
        program.workDir = work;
        program.args = {c.option, "-T" + data(), "https://" + server + "/index.html"};
        const ProgramResult result = runProgram(program);
        const std::vector<std::string> messages = programMessages(result.out);
        // Exactly one line is expected, even when the program fetches six files from the server.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), c.line), 1) << result.out;
        EXPECT_EQ(stored().size(), c.stored) << result.out;
    }
}

// Each case breaks one condition of the check and expects one line with the reason, no page
// counted and no file stored. The start page is refused, so there are no links to go on with.
TEST_F(Https, RefusesACertificateThatDoesNotCheckOutAndStoresNothing) {
    NginxServer good;
    NginxServer stale;
    startTls(good);
    startTls(stale, {"stale"});
    const std::string goodPort = std::to_string(good.port());
    const std::string stalePort = std::to_string(stale.port());
    struct Case {
        const char* name;
        std::string url;
        // Without a value the job is given no CA file, so the test CA's certificates have an
        // issuer it does not know.
        std::optional<std::string> caFile;
        std::string line;
    };
    // The wrong name, the unknown issuer and the missing CA file are tried on the good server, so
    // the certificate itself cannot be the cause; the expiry needs the stale one.
    const Case cases[] = {
        {"wrong name", "https://127.0.0.2:" + goodPort + "/index.html", settings.web.caFile,
         "TLS with '127.0.0.2:" + goodPort +
             "' failed: Certificate name mismatch: not issued for '127.0.0.2'"},
        {"expired", "https://localhost:" + stalePort + "/index.html", settings.web.caFile,
         "TLS with 'localhost:" + stalePort + "' failed: Certificate expired"},
        {"issuer not trusted", "https://localhost:" + goodPort + "/index.html", std::nullopt,
         "TLS with 'localhost:" + goodPort +
             "' failed: Certificate of an unknown issuer (untrusted)"},
        {"CA file missing", "https://localhost:" + goodPort + "/index.html", root + "/missing.pem",
         "TLS with 'localhost:" + goodPort + "' failed: Can't use the CA file '" + root +
             "/missing.pem' (system lib)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every case, because the settings object carries over from one case to the next.
        settings.web.caFile = c.caFile;
        const JobRecord record = run(c.url);
        EXPECT_TRUE(hasLine(record, c.line)) << joinLines(record.lines);
        EXPECT_EQ(countLines(record, c.line), 1);
        EXPECT_EQ(record.last.pagesRetrieved, 0);
        EXPECT_EQ(stored(), std::vector<std::string>{});
    }
}

// The peer sends the start of a body and then a damaged TLS record, so the failure comes after the
// handshake and the header have succeeded.
TEST_F(Https, ATlsFailureInTheBodySaysWhy) {
    OwnTlsPeer server(TlsPeerAct::CorruptRecord);
    settings.flags = 0;
    const JobRecord record = run(withPort("https://localhost", server.port(), "/x.bin"));
    const std::string line =
        "TLS with 'localhost:" + std::to_string(server.port()) + "' failed: Protocol error";
    // Matches a part of the line, so text after "Protocol error" does not matter.
    EXPECT_TRUE(hasText(record, line)) << joinLines(record.lines);
    EXPECT_EQ(record.last.pagesRetrieved, 0);
    // As after any failed receive, what came before is kept apart.
    EXPECT_FALSE(std::filesystem::exists(data() + "/localhost/x.bin"));
    EXPECT_EQ(keptBodies(data()), std::vector<std::string>{"part"});
}

TEST_F(Https, WithoutVerificationStoresAndWarnsOncePerServer) {
    NginxServer stale;
    startTls(stale, {"stale"});
    // The CA file from SetUp stays in place, so the warning names the expiry and not an unknown
    // issuer.
    settings.web.verify = 0;
    const std::string server = "localhost:" + std::to_string(stale.port());
    const JobRecord record = run("https://" + server + "/index.html");
    EXPECT_EQ(stored().size(), SITE_FILES.size()) << joinLines(record.lines);
    EXPECT_EQ(record.last.pagesRetrieved, static_cast<std::int32_t>(SITE_FILES.size()));
    // Six items come from this server, but the warning is due once per server and not once per
    // item.
    EXPECT_EQ(countLines(record,
                         "Warning: TLS with '" + server + "' is not verified: Certificate expired"),
              1)
        << joinLines(record.lines);
}

// Items fetched ahead over persistent TLS connections: the slots share the
// job's TLS context, so the server is still warned about once.
TEST_F(Https, PersistentConnectionsShareTheJobsTlsContext) {
    NginxServer stale;
    startTls(stale, {"stale"});
    settings.web.verify = 0;
    // Eight connections for six files leave room for several handshakes with the server. If each
    // slot kept its own record of warned servers, the count below could exceed one.
    settings.web.connections = 8;
    const std::string server = "localhost:" + std::to_string(stale.port());
    const JobRecord record = run("https://" + server + "/index.html");
    for (const std::string& file : SITE_FILES) {
        SCOPED_TRACE(file);
        EXPECT_EQ(readFile(data() + "/localhost/" + file), SITE.at(file));
    }
    EXPECT_EQ(countLines(record,
                         "Warning: TLS with '" + server + "' is not verified: Certificate expired"),
              1)
        << joinLines(record.lines);
}

// A job stopped in the middle of a slow TLS body ends at once, as a plain one does.
TEST_F(Https, StopAndSkipAbortATlsTransferAtOnce) {
    // At 64 KiB a second these 4 MiB take about 64 seconds, so a job that ends within a second of
    // the press was really cut short.
    std::string big(4 * 1024 * 1024, 'x');
    writeFile(site + "/big.bin", big);
    NginxServer slow;
    NginxOptions options;
    options.limitRate = "64k";
    startTls(slow, {"good"}, options);
    settings.flags = 0;
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "skip");
        // Set here instead of through run(), because the presser thread reads data() while the job
        // runs and the path must be in place before that thread starts.
        settings.dataPath = root + "/data" + std::to_string(++runs);
        Clock::time_point pressed{};
        std::thread presser([&] {
            // Pressed once the body has begun: its file is there.
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            // The deadline bounds the wait: if no file appears within 30 seconds, the button is
            // pressed anyway and the test can end.
            while (Clock::now() < deadline && (!fs::exists(data()) || filesBelow(data()).empty()))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Taken before the press, so the measured time includes all the runner needs to react.
            pressed = Clock::now();
            if (stop)
                runner.pressStop();
            else
                runner.pressSkip();
        });
        const JobRecord record =
            runner.run(settings, withPort("https://localhost", slow.port(), "/big.bin"));
        // Measured before the join, so that the end of the presser thread does not count.
        const auto afterPress = Clock::now() - pressed;
        presser.join();
        EXPECT_LT(afterPress, std::chrono::seconds(1));
        EXPECT_TRUE(hasLine(record, "Error receiving data: Software caused connection abort!"))
            << joinLines(record.lines);
        EXPECT_EQ(record.last.pagesRetrieved, 0);
    }
}

// A server that never answers the connect, and one that connects and then
// says nothing: neither holds up Stop, and the time-out setting ends each
// step it waits in.
TEST_F(Https, StopOrTheTimeOutEndsAConnectOrHandshakeThatGetsNoAnswer) {
    // Two kinds of silence: the first listener leaves a connect unanswered, the second accepts the
    // connection and then says nothing.
    SilentListener blackHole("127.0.0.1", true);
    SilentListener silent("127.0.0.1", false);
    ASSERT_TRUE(blackHole.ok());
    ASSERT_TRUE(silent.ok());
    const std::string blackHoleUrl = withPort("http://127.0.0.1", blackHole.port(), "/");
    const std::string silentTls = withPort("https://127.0.0.1", silent.port(), "/");
    const std::string tlsServer = "127.0.0.1:" + std::to_string(silent.port());
    // Covers the steps in which a job waits for a peer. A connect and a handshake are ended by
    // Stop and by the time-out, with the same line but for its reason; the wait for a header is
    // ended by the time-out.
    const struct {
        const char* name;
        bool stop; // else the time-out of one second ends it
        std::string url;
        std::string line;
    } cases[] = {
        {"stop in a connect", true, blackHoleUrl,
         "Connection to '127.0.0.1' failed: Software caused connection abort!"},
        {"stop in a handshake", true, silentTls,
         "TLS with '" + tlsServer + "' failed: Software caused connection abort"},
        {"time-out of a connect", false, blackHoleUrl,
         "Connection to '127.0.0.1' failed: Connection timed out!"},
        {"time-out of a handshake", false, silentTls,
         "TLS with '" + tlsServer + "' failed: Connection timed out"},
        {"time-out of a header", false, withPort("http://127.0.0.1", silent.port(), "/"),
         "Header from '127.0.0.1' did not come within 1 s, skipping"},
    };
    // A receive that stalls would be retried.
    settings.web.retries = 0;
    // The classic mode makes the TLS context in the handshake, where the Stop
    // is to land; fetching ahead makes it before the connect.
    settings.web.connections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stop cases get 100 seconds so that the time-out cannot be what ends them; the others
        // get the one second that their lines report.
        settings.web.timeout = c.stop ? 100 : 1;
        // For a time-out case this start value stays, and the limit below counts from the start of
        // the job. A stop case overwrites it at the press.
        Clock::time_point pressed = Clock::now();
        std::thread presser([&] {
            if (!c.stop)
                return;
            // The wait is under way by then; a Stop before it would end it too.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            pressed = Clock::now();
            runner.pressStop();
        });
        const JobRecord record = run(c.url);
        const auto ended = Clock::now() - pressed;
        presser.join();
        // One second from the press for Stop. A time-out case has five seconds from the start,
        // which leaves four for everything besides the one-second wait.
        EXPECT_LT(ended, std::chrono::seconds(c.stop ? 1 : 5));
        EXPECT_EQ(countLines(record, c.line), 1) << joinLines(record.lines);
        EXPECT_EQ(record.lines.back(), "Done.");
    }
}

TEST_F(Https, FetchesThroughTheProxysTunnelWithoutShowingTheServerItsCredentials) {
    NginxServer secure;
    startTls(secure);
    LocalServer proxy;
    ASSERT_EQ(proxy.startProxy("quill", "s3cret"), 0) << "tinyproxy did not start";
    settings.web.connections = 0; // the classic mode's requests, in the server's log
    // Added to the flags from SetUp, so links and images are still followed and the whole site has
    // to come through the tunnel.
    settings.flags |= OPT_USE_PROXY;
    settings.proxyHost = "127.0.0.1";
    settings.proxyPort = proxy.port();
    settings.proxyUser = "quill";
    settings.proxyPassword = "s3cret";
    const std::string server = "localhost:" + std::to_string(secure.port());

    const JobRecord record = run("https://" + server + "/index.html");
    EXPECT_EQ(stored().size(), SITE_FILES.size()) << joinLines(record.lines);
    EXPECT_EQ(readFile(data() + "/localhost/sub/b.html"), SITE.at("sub/b.html"));
    // The line names the peer of the TCP connection, which is the proxy even though the URL names
    // another server.
    EXPECT_TRUE(hasLine(record, "Connected to '127.0.0.1'...")) << joinLines(record.lines);
    // The server saw origin-form requests with their Host line, and never the
    // proxy's credentials.
    const std::string log = secure.accessLog();
    // The Host field carries the port, since it is not the default one for https. The dashes are
    // nginx's mark for fields that are empty.
    EXPECT_NE(log.find("GET /index.html HTTP/1.0 \"" + server + "\" \"-\" \"-\""),
              std::string::npos)
        << log;
    // A full URL in the request line is the form meant for a proxy; inside the tunnel the server
    // must get the path alone.
    EXPECT_EQ(log.find("GET https:"), std::string::npos) << log;
    EXPECT_EQ(log.find("Basic"), std::string::npos) << log;

    // Wrong credentials: the proxy's refusal, in one line with its status.
    settings.proxyPassword = "wrong";
    const JobRecord refused = run("https://" + server + "/index.html");
    EXPECT_TRUE(hasLine(refused, "Tunnel to '" + server +
                                     "' through '127.0.0.1' failed: The proxy refused the "
                                     "tunnel: 401 Unauthorized!"))
        << joinLines(refused.lines);
    // This job has a data directory of its own, so the files of the successful run do not show up
    // here.
    EXPECT_EQ(stored(), std::vector<std::string>{});
}

// Fetches the site from the literal address over http and https, which also needs a certificate
// that is valid for ::1.
TEST_F(Https, ReachesIpv6Literals) {
    // Checked first, because the plain server below listens on ::1 and nowhere else.
    if (!haveIpv6Loopback())
        GTEST_SKIP() << "this machine has no ::1 to listen on";
    NginxServer plain;
    NginxServer secure;
    ASSERT_EQ(plain.start(site, {"[::1]"}), 0);
    startTls(secure);
    for (const std::string& url : {withPort("http://[::1]", plain.port(), "/index.html"),
                                   withPort("https://[::1]", secure.port(), "/index.html")}) {
        SCOPED_TRACE(url);
        const JobRecord record = run(url);
        EXPECT_EQ(stored().size(), SITE_FILES.size()) << joinLines(record.lines);
        // The colons of the address become dots in the folder name while the brackets stay, so
        // [::1] is stored under [..1].
        EXPECT_EQ(readFile(data() + "/[..1]/sub/c.txt"), SITE.at("sub/c.txt"));
        EXPECT_TRUE(hasLine(record, "Connected to '[::1]'...")) << joinLines(record.lines);
    }
}

TEST_F(Https, FollowsRelativeLocationsAndARedirectToHttps) {
    NginxServer secure;
    startTls(secure);
    const std::string secureIndex = withPort("https://localhost", secure.port(), "/index.html");
    LocalServer redirecting;
    // Three forms of Location: a path from the root, a path relative to the request, and a full
    // URL. "../c.txt" seen from /sub/deep/x.html leads to /sub/c.txt.
    ASSERT_EQ(redirecting.startRedirectServer(site, {{"/old/page.html", "/sub/b.html"},
                                                     {"/sub/deep/x.html", "../c.txt"},
                                                     {"/secure", secureIndex}}),
              0)
        << "python3's http.server did not start";
    // Links are not followed, so each job stores one file, the redirect's target.
    settings.flags = 0;
    const std::string http = withPort("http://localhost", redirecting.port(), "");
    const struct {
        const char* path;
        const char* target; // the URL it ends at, on the redirecting server when relative
        const char* stored;
    } cases[] = {
        {"/old/page.html", "/sub/b.html", "sub/b.html"},
        {"/sub/deep/x.html", "/sub/c.txt", "sub/c.txt"},
        {"/secure", nullptr, "index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A null target stands for the redirect that leaves this server for the https one.
        const std::string target = c.target != nullptr ? http + c.target : secureIndex;
        const JobRecord record = run(http + c.path);
        EXPECT_TRUE(hasLine(record, "Redirected to '" + target + "'.")) << joinLines(record.lines);
        // The file is stored under the URL the redirect ends at; nothing is left under the path
        // first asked for.
        EXPECT_EQ(stored(), std::vector<std::string>{std::string("localhost/") + c.stored});
        EXPECT_EQ(readFile(data() + "/localhost/" + c.stored), SITE.at(c.stored));
    }
}

// Two sites on one port, told apart by the name in the Host line.
TEST_F(Https, TellsNameBasedVirtualHostsApart) {
    const std::string other = root + "/other";
    fs::create_directories(other);
    writeFile(other + "/index.html", "<P>the other site</P>\n");
    NginxServer server;
    NginxOptions options;
    options.virtualHosts.push_back({"localhost", other});
    ASSERT_EQ(server.start(site, {"127.0.0.1"}, nullptr, options), 0);
    settings.flags = 0;
    // Both jobs connect to the same port and ask for the same path, so the Host line is what can
    // tell them apart.
    run(withPort("http://127.0.0.1", server.port(), "/index.html"));
    EXPECT_EQ(readFile(data() + "/127.0.0.1/index.html"), SITE.at("index.html"));
    run(withPort("http://localhost", server.port(), "/index.html"));
    EXPECT_EQ(readFile(data() + "/localhost/index.html"), "<P>the other site</P>\n")
        << server.accessLog();
}

} // namespace
