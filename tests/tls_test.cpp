/*
 * Drives the TLS client against servers on loopback: nginx with the test certificates, a peer that
 * breaks the protocol, and a listener that never speaks. The usual path is to build a context from
 * a TlsConfig, dial a plain socket, shake hands over it with tlsConnect, and then send and receive
 * through the session. The name given to the handshake is separate from the dialled address, so
 * one address can stand for many sites. Contexts are declared before links, so that a session is
 * freed before its context.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "net/dial.h"
#include "net/tls.h"
#include "tests/support/files.h"
#include "tests/support/net_peers.h"
#include "tests/support/nginx_server.h"
#include "tests/support/test_certs.h"
#include "tests/support/tls_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Far more than a loopback exchange needs; the tests that wait for a time-out pass 1 instead.
constexpr int TIMEOUT_SECONDS = 30;

// One dialled connection with its TLS session, released in the right order.
struct TlsLink {
    // The session works over `fd`, so the descriptor is closed last. A failed handshake leaves
    // `session` null, and a failed dial leaves `fd` negative.
    ~TlsLink() {
        tlsShutdown(session);
        tlsFree(session);
        if (fd >= 0)
            close(fd);
    }
    int fd = -1;
    TlsSession* session = nullptr;
    TlsHandshakeInfo info;
    // Shared by the dial, the handshake and the later sends and receives, so a test finds the
    // cause in one place whichever step failed.
    NetFailure failure;
};

struct ContextHolder {
    explicit ContextHolder(const TlsConfig& config) : context(tlsContextNew(config, failure)) {}
    ~ContextHolder() { tlsContextFree(context); }
    // Must stay declared before `context`: members are initialised in this order, and making the
    // context already writes to `failure`.
    NetFailure failure;
    TlsContext* context;
};

TlsConfig trustingTestCa(bool verify = true) {
    TlsConfig config;
    config.verify = verify;
    // Without this CA even the good certificate has an unknown issuer, as the systemOnly case
    // below shows.
    config.caFile = testCertDir() + "/ca.pem";
    return config;
}

// Dials `address` and shakes hands with `name`; false when the dial failed.
bool connectTls(TlsContext* context, const std::string& address, std::uint16_t port,
                const std::string& name, TlsLink& link, const NetAbort& abort = {},
                int timeoutSeconds = TIMEOUT_SECONDS) {
    // New for each call, so no dial passes anything to the next one through it.
    DialMemory memory;
    DialResult dialled;
    link.fd = dialHost(memory, address, port, timeoutSeconds, abort, dialled, link.failure);
    if (link.fd < 0)
        return false;
    link.session = tlsConnect(context, link.fd, name, port, abort, link.info, link.failure);
    // True even when the handshake failed; that shows as a null session, which callers check for
    // themselves.
    return true;
}

// GET over an open session: the whole reply as received.
std::string get(TlsLink& link, const std::string& path, const std::string& host) {
    // An HTTP/1.0 request without keep-alive makes the server close after its reply, so the end of
    // the data marks the end of the reply and no length need be parsed.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
    EXPECT_EQ(tlsSend(link.session, request.data(), request.size(), link.failure), 0);
    std::string reply;
    char buffer[16384];
    for (;;) {
        const ssize_t got = tlsReceive(link.session, buffer, sizeof buffer, link.failure);
        // Zero is the end and a negative count an error. Either way the bytes so far are returned,
        // so the caller's comparison also shows how far the reply got.
        if (got <= 0) {
            EXPECT_EQ(got, 0) << link.failure.reason;
            return reply;
        }
        reply.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string body(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    // Skips the four characters of the empty line; a reply whose head never ended counts as having
    // no body.
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// One nginx and one directory serve the whole suite. They are static because the suite's set-up
// runs once, without a test object, so a test must leave both as it found them.
class TlsSiteTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(testCertDir().empty()) << "openssl could not make the test certificates";
        root_ = new std::string(makeTempDir("quill-tls-site-"));
        writeFile(*root_ + "/hello.txt", "hello over TLS\n");
        // 3145745 bytes: 192 blocks of 16384, the size of the buffer in get(), and 17 bytes over,
        // so the last piece is a partial one.
        std::string big(3 * 1024 * 1024 + 17, '\0');
        // The pattern repeats every 23 bytes, which does not divide 16384: a lost block would
        // shift the letters by 8 and show in the comparison.
        for (std::size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>('a' + i % 23);
        writeFile(*root_ + "/big.bin", big);
        ipv6_ = haveIpv6Loopback();
        std::vector<std::string> addresses = {"127.0.0.1"};
        // nginx could not bind an address the machine lacks, so ::1 is added only when present.
        if (ipv6_)
            addresses.push_back("[::1]");
        const NginxTls tls = testTlsSites();
        server_ = new NginxServer;
        ASSERT_EQ(server_->start(*root_, addresses, &tls), 0) << "nginx with TLS must start";
    }
    static void TearDownTestSuite() {
        // The server goes before the directory it serves from.
        delete server_;
        server_ = nullptr;
        // Still null when the set-up stopped at its first check.
        if (root_ != nullptr)
            removeTree(*root_);
        delete root_;
        root_ = nullptr;
    }
    static std::uint16_t port() { return server_->port(); }

    static NginxServer* server_;
    static std::string* root_;
    static bool ipv6_;
};

NginxServer* TlsSiteTest::server_ = nullptr;
std::string* TlsSiteTest::root_ = nullptr;
bool TlsSiteTest::ipv6_ = false;

TEST_F(TlsSiteTest, FetchesByNameAndByAddressWithTheRightCertificate) {
    ContextHolder tls(trustingTestCa());
    ASSERT_NE(tls.context, nullptr) << tls.failure.reason;
    // Address and name agree in each row, so the certificate is checked against a host name, an
    // IPv4 address and a bracketed IPv6 address in turn.
    const struct {
        const char* address;
        const char* name;
    } cases[] = {
        {"localhost", "localhost"},
        {"127.0.0.1", "127.0.0.1"},
        {"[::1]", "[::1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.address) == "[::1]" && !ipv6_) {
            std::printf("skipped [::1]: this machine has no ::1 to listen on\n");
            continue;
        }
        TlsLink link;
        ASSERT_TRUE(connectTls(tls.context, c.address, port(), c.name, link));
        ASSERT_NE(link.session, nullptr) << link.failure.reason;
        // The sites offer 1.2 and 1.3, and the higher must be agreed on.
        EXPECT_EQ(link.info.version, "TLSv1.3");
        const std::string reply = get(link, "/hello.txt", c.name);
        // The status line up to "OK" is 15 characters; nginx answers with HTTP/1.1 even to a 1.0
        // request.
        EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_EQ(body(reply), "hello over TLS\n");
        // An orderly end must not be taken for a cut-off one;
        // AnEndWithoutCloseNotifyEndsTheDataAndIsTold checks the opposite.
        EXPECT_FALSE(tlsTruncated(link.session));
    }
}

TEST_F(TlsSiteTest, ReceivesALargeBodyWhole) {
    ContextHolder tls(trustingTestCa());
    TlsLink link;
    ASSERT_TRUE(connectTls(tls.context, "127.0.0.1", port(), "localhost", link));
    ASSERT_NE(link.session, nullptr) << link.failure.reason;
    EXPECT_EQ(body(get(link, "/big.bin", "localhost")), readFile(*root_ + "/big.bin"));
}

TEST_F(TlsSiteTest, RefusesEveryCertificateThatDoesNotCheckOutSayingWhy) {
    ContextHolder tls(trustingTestCa());
    // A default config names no CA file, so the certificate that passes with `tls` must be refused
    // here.
    ContextHolder systemOnly(TlsConfig{});
    const struct {
        const char* name;
        TlsContext* context;
        const char* reason;
    } cases[] = {
        {"expired.test", tls.context, "Certificate expired"},
        {"future.test", tls.context, "Certificate not yet valid"},
        {"selfsigned.test", tls.context, "Self-signed certificate"},
        {"stranger.test", tls.context, "Certificate of an unknown issuer (untrusted)"},
        {"wrong.test", tls.context, "Certificate name mismatch: not issued for 'wrong.test'"},
        {"127.0.0.2", tls.context, "Certificate name mismatch: not issued for '127.0.0.2'"},
        {"localhost", systemOnly.context, "Certificate of an unknown issuer (untrusted)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsLink link;
        // The dial itself must succeed, so that the refusal can only come from the handshake.
        ASSERT_TRUE(connectTls(c.context, "127.0.0.1", port(), c.name, link));
        EXPECT_EQ(link.session, nullptr);
        EXPECT_EQ(link.failure.kind, NET_TLS);
        EXPECT_EQ(link.failure.reason, c.reason);
    }
}

TEST_F(TlsSiteTest, WithoutVerificationGoesOnAndFlagsEachFailingServerOnce) {
    ContextHolder tls(trustingTestCa(false));
    // The rows share one context and depend on their order. The second visit to expired.test no
    // longer warns but still gives the reason; selfsigned.test is another server and warns afresh;
    // localhost passes the check, so it has neither.
    const struct {
        const char* name;
        bool warn;
        const char* reason;
    } cases[] = {
        {"expired.test", true, "Certificate expired"},
        {"expired.test", false, "Certificate expired"},
        {"selfsigned.test", true, "Self-signed certificate"},
        {"localhost", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsLink link;
        ASSERT_TRUE(connectTls(tls.context, "127.0.0.1", port(), c.name, link));
        ASSERT_NE(link.session, nullptr) << link.failure.reason;
        EXPECT_EQ(link.info.warnUnverified, c.warn);
        EXPECT_EQ(link.info.reason, c.reason);
        EXPECT_EQ(body(get(link, "/hello.txt", c.name)), "hello over TLS\n");
    }
}

TEST_F(TlsSiteTest, ResumesTheSessionOfTheSameServer) {
    ContextHolder tls(trustingTestCa());
    // The third row dials the same address and port as the others, but under another name, and
    // must not be given the session made for localhost.
    const struct {
        const char* name;
        bool resumed;
    } cases[] = {{"localhost", false}, {"localhost", true}, {"127.0.0.1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsLink link;
        ASSERT_TRUE(connectTls(tls.context, "127.0.0.1", port(), c.name, link));
        ASSERT_NE(link.session, nullptr) << link.failure.reason;
        EXPECT_EQ(link.info.resumed, c.resumed);
        // TLS 1.3 sends its tickets after the handshake: reading the reply takes them in.
        get(link, "/hello.txt", c.name);
    }
}

TEST(Tls, SpeaksTls12AndResumesItsSessions) {
    ASSERT_FALSE(testCertDir().empty());
    const std::string root = makeTempDir("quill-tls12-");
    writeFile(root + "/hello.txt", "hello over TLS 1.2\n");
    NginxTls tls12 = testTlsSites();
    // Leaves the server no 1.3 to offer, so the client has to settle for 1.2.
    tls12.protocols = "TLSv1.2";
    NginxServer server;
    ASSERT_EQ(server.start(root, {"127.0.0.1"}, &tls12), 0);
    // Lives outside the loop, because the second round can only resume what the context kept from
    // the first.
    ContextHolder tls(trustingTestCa());
    for (bool resumed : {false, true}) {
        TlsLink link;
        ASSERT_TRUE(connectTls(tls.context, "127.0.0.1", server.port(), "localhost", link));
        ASSERT_NE(link.session, nullptr) << link.failure.reason;
        EXPECT_EQ(link.info.version, "TLSv1.2");
        EXPECT_EQ(link.info.resumed, resumed);
        EXPECT_EQ(body(get(link, "/hello.txt", "localhost")), "hello over TLS 1.2\n");
    }
    server.stop();
    removeTree(root);
}

TEST(Tls, NamesAPlainHttpServerAProtocolError) {
    const std::string root = makeTempDir("quill-plain-");
    NginxServer plain;
    ASSERT_EQ(plain.start(root), 0);
    ContextHolder tls(trustingTestCa());
    TlsLink link;
    // The TCP connection succeeds, since the server does listen; the failure comes when its answer
    // is not TLS.
    ASSERT_TRUE(connectTls(tls.context, "127.0.0.1", plain.port(), "localhost", link));
    EXPECT_EQ(link.session, nullptr);
    EXPECT_EQ(link.failure.kind, NET_TLS);
    // rfind with position 0 tests for a prefix: 0 means the reason starts with this text, and
    // whatever follows is left open.
    EXPECT_EQ(link.failure.reason.rfind("Protocol error: the server does not answer in TLS", 0), 0u)
        << link.failure.reason;
    plain.stop();
    removeTree(root);
}

TEST(Tls, RefusesACaFileItCannotRead) {
    TlsConfig config;
    config.caFile = "/nonexistent/ca.pem";
    NetFailure failure;
    // The file is read when the context is made, so the failure shows before any connection.
    EXPECT_EQ(tlsContextNew(config, failure), nullptr);
    EXPECT_EQ(failure.kind, NET_TLS);
    EXPECT_EQ(failure.reason.rfind("Can't use the CA file '/nonexistent/ca.pem'", 0), 0u)
        << failure.reason;
}

// A server that connects but never says a word: the handshake ends with the
// socket's time-out, or at once when Stop breaks in.
TEST(Tls, AHandshakeThatGetsNoAnswerTimesOutOrIsAborted) {
    SilentListener silent("127.0.0.1", false);
    ASSERT_TRUE(silent.ok());
    ContextHolder tls(trustingTestCa());
    {
        TlsLink link;
        // The 1 second given to the dial stays on the socket and so bounds the handshake as well.
        ASSERT_TRUE(connectTls(tls.context, "127.0.0.1", silent.port(), "localhost", link, {}, 1));
        EXPECT_EQ(link.session, nullptr);
        // A wait that ran out is reported as a socket failure, not as a TLS one.
        EXPECT_EQ(link.failure.kind, NET_SOCKET);
        EXPECT_EQ(link.failure.error, ETIMEDOUT);
    }
    {
        TestAbort stop;
        TlsLink link;
        const Clock::time_point start = Clock::now();
        // The link keeps its 30-second time-out, so an end within 1.2 seconds must come from the
        // abort.
        stop.fireAfter(200);
        ASSERT_TRUE(
            connectTls(tls.context, "127.0.0.1", silent.port(), "localhost", link, stop.abort()));
        EXPECT_EQ(link.session, nullptr);
        EXPECT_EQ(link.failure.kind, NET_ABORTED);
        // Within a second of the abort, which came 200 ms after the start.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1200));
    }
    {
        // Stop without the wake-up descriptor: the flag, then the socket shut down.
        std::atomic<int> flag{0};
        TlsLink link;
        DialMemory memory;
        DialResult dialled;
        // Dialled here rather than through connectTls, because the thread below needs the
        // descriptor before the handshake begins.
        link.fd = dialHost(memory, "127.0.0.1", silent.port(), 30, {}, dialled, link.failure);
        ASSERT_GE(link.fd, 0);
        // Takes the descriptor by value, so the thread does not touch `link` while the handshake
        // fills it.
        std::thread stop([&flag, fd = link.fd] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // The flag comes before the shutdown: the shutdown wakes the handshake, which must
            // then find the flag set to report an abort and not a broken connection.
            flag = 1;
            shutdown(fd, SHUT_RDWR);
        });
        link.session = tlsConnect(tls.context, link.fd, "localhost", silent.port(),
                                  NetAbort{&flag, -1}, link.info, link.failure);
        // Joined before the checks, so the thread is done with the flag and the descriptor before
        // either goes.
        stop.join();
        EXPECT_EQ(link.session, nullptr);
        EXPECT_EQ(link.failure.kind, NET_ABORTED);
    }
}

TEST(Tls, AnEndWithoutCloseNotifyEndsTheDataAndIsTold) {
    ASSERT_FALSE(testCertDir().empty());
    // Declared before the link, so the link is closed first and the peer's destructor does not
    // wait for a client that is still there.
    OwnTlsPeer peer(TlsPeerAct::CutShort);
    ContextHolder tls(trustingTestCa());
    TlsLink link;
    ASSERT_TRUE(connectTls(tls.context, "127.0.0.1", peer.port(), "localhost", link));
    ASSERT_NE(link.session, nullptr) << link.failure.reason;
    char buffer[64];
    std::string received;
    ssize_t got = 0;
    while ((got = tlsReceive(link.session, buffer, sizeof buffer, link.failure)) > 0)
        received.append(buffer, static_cast<std::size_t>(got));
    // The missing close_notify is no error to the reader: the data ends with 0 as usual, and only
    // tlsTruncated tells the difference.
    EXPECT_EQ(got, 0) << link.failure.reason;
    EXPECT_EQ(received, "cut short");
    EXPECT_TRUE(tlsTruncated(link.session));
}

TEST(Tls, AReceiveThatGetsNothingEndsWithTheSocketsTimeOut) {
    ASSERT_FALSE(testCertDir().empty());
    OwnTlsPeer peer(TlsPeerAct::Silent);
    ContextHolder tls(trustingTestCa());
    TlsLink link;
    // The handshake completes, as this peer falls silent only afterwards; the 1 second then runs
    // out in the receive.
    ASSERT_TRUE(connectTls(tls.context, "127.0.0.1", peer.port(), "localhost", link, {}, 1));
    ASSERT_NE(link.session, nullptr) << link.failure.reason;
    char buffer[64];
    EXPECT_EQ(tlsReceive(link.session, buffer, sizeof buffer, link.failure), -1);
    EXPECT_EQ(link.failure.kind, NET_SOCKET);
    EXPECT_EQ(link.failure.error, ETIMEDOUT);
    // The silent peer waits for the client to go.
    tlsFree(link.session);
    // Keeps the destructor of `link` from freeing the session again.
    link.session = nullptr;
    // Ends the peer's blocked read, for which its thread, and so the join in its destructor, is
    // waiting.
    shutdown(link.fd, SHUT_RDWR);
}

} // namespace
