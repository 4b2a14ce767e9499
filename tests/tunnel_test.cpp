/*
 * Tests the client's side of an HTTP CONNECT tunnel, from plain text handling up to a page fetched
 * through a real proxy. The reply scanner and the request builder are called directly on strings.
 * proxyTunnel then meets canned replies over a socket pair with a thread as the proxy, so that
 * malformed and truncated replies can be produced exactly. The last tests dial tinyproxy, open a
 * tunnel to a local nginx and only then start TLS on the same descriptor.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "engine/connection.h"
#include "net/dial.h"
#include "net/tls.h"
#include "net/tunnel.h"
#include "tests/support/files.h"
#include "tests/support/local_servers.h"
#include "tests/support/net_peers.h"
#include "tests/support/nginx_server.h"
#include "tests/support/test_certs.h"

namespace {

TEST(ProxyReplyScan, FindsTheStatusAndTheEndOfTheHeaders) {
    // A result of 1 means a complete header, 0 that more bytes are needed and -1 that the text is
    // no valid reply. The header length includes the blank line but not what follows: in the 407
    // row the status line takes 42 characters, its line end 2, "X: y" 4 and the last two line ends
    // 4, which gives 52 and leaves out "body". Bare line feeds end lines too, and a control
    // character in the text comes back as a question mark.
    const struct {
        const char* received;
        int result;
        int status;
        const char* text;
        std::size_t headerLength;
    } cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", 1, 200, "Connection established", 39},
        {"HTTP/1.0 200 OK\r\nProxy-Agent: x\r\n\r\n", 1, 200, "OK", 35},
        {"HTTP/1.0 200\n\n", 1, 200, "", 14},
        {"HTTP/1.0 407 Proxy Authentication Required\r\nX: y\r\n\r\nbody", 1, 407,
         "Proxy Authentication Required", 52},
        {"HTTP/1.0 403 Bad\x01text\r\n\r\n", 1, 403, "Bad?text", 25},
        {"HTTP/1.0 200 OK\r\nX: y\r\n", 0, 0, "", 0},
        {"HTTP/1.0 200 OK", 0, 0, "", 0},
        {"HTT", 0, 0, "", 0},
        {"", 0, 0, "", 0},
        {"SSH-2.0-OpenSSH\r\n\r\n", -1, 0, "", 0},
        {"HTTP/1.0 2x0 OK\r\n\r\n", -1, 0, "", 0},
        {"HTTP/1.0 2000 OK\r\n\r\n", -1, 0, "", 0},
        {"HTTP/1.0\r\n\r\n", -1, 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        ProxyReply reply;
        EXPECT_EQ(proxyReplyScan(c.received, reply), c.result);
        if (c.result == 1) {
            EXPECT_EQ(reply.status, c.status);
            EXPECT_EQ(reply.text, c.text);
            EXPECT_EQ(reply.headerLength, c.headerLength);
        }
    }
}

TEST(TunnelRequest, NamesTheServerWithItsPortAndTheCredentials) {
    const std::string token = "cXVpbGw6czNjcmV0";
    EXPECT_EQ(tunnelRequest("example.org", 443, nullptr),
              "CONNECT example.org:443 HTTP/1.0\r\nHost: example.org:443\r\n\r\n");
    // A bare IPv6 address gets brackets, since its own colons would otherwise run into the port's;
    // brackets already there, as in the next case, are not doubled.
    EXPECT_EQ(tunnelRequest("::1", 8443, &token),
              "CONNECT [::1]:8443 HTTP/1.0\r\nHost: [::1]:8443\r\n"
              "Proxy-Authorization: Basic cXVpbGw6czNjcmV0\r\n\r\n");
    EXPECT_EQ(tunnelRequest("[::1]", 443, nullptr),
              "CONNECT [::1]:443 HTTP/1.0\r\nHost: [::1]:443\r\n\r\n");
}

// The proxy's side of a socket pair plays `reply`; the result of the tunnel
// and what the proxy was asked.
struct ScriptedTunnel {
    // The whole exchange runs in the constructor, so a test only reads the members afterwards. The
    // thread appends to request, which is why it must be joined before anyone looks at it.
    explicit ScriptedTunnel(const std::string& reply, const std::string& host = "example.org") {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        std::thread proxy([&] {
            char buffer[4096];
            // A stream socket may deliver the request in pieces, so they are gathered up to the
            // blank line. If proxyTunnel sends nothing, closing its end makes recv return 0 and
            // the loop stops.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = recv(pair[1], buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
            // would end the test program.
            send(pair[1], reply.data(), reply.size(), MSG_NOSIGNAL);
            // Ends the proxy's stream although the descriptor stays open; without it the client
            // would wait on after a reply that is cut short.
            shutdown(pair[1], SHUT_WR);
        });
        result = proxyTunnel(pair[0], host, 443, nullptr, NetAbort{}, failure);
        // Closed first: the proxy may still be waiting, or sending what nobody reads.
        close(pair[0]);
        proxy.join();
        close(pair[1]);
    }
    int result = 0;
    NetFailure failure;
    std::string request;
};

TEST(ProxyTunnel, TellsEveryReplyThatIsNoWorkingTunnel) {
    // The filler alone is as long as the limit, so the header exceeds it before any blank line
    // comes.
    const std::string longHeader = "HTTP/1.0 200 OK\r\nX: " + std::string(PROXY_REPLY_LIMIT, 'x');
    const struct {
        const char* name;
        std::string reply;
        int result;
        const char* reason;
    } cases[] = {
        {"established", "HTTP/1.1 200 Connection established\r\n\r\n", 0, ""},
        {"refused", "HTTP/1.0 403 Forbidden\r\nContent-Length: 3\r\n\r\nno\n", -1,
         "The proxy refused the tunnel: 403 Forbidden"},
        {"no text", "HTTP/1.0 502\r\n\r\n", -1, "The proxy refused the tunnel: 502"},
        {"data after the reply", "HTTP/1.0 200 OK\r\n\r\n\x16\x03\x01", -1,
         "Protocol error: the proxy sent data before the tunnel was in use"},
        {"not HTTP", "SSH-2.0-x\r\n\r\n", -1, "Protocol error: the proxy's reply is not HTTP"},
        {"cut short", "HTTP/1.0 200 OK\r\n", -1, "The proxy closed the connection"},
        {"endless header", longHeader, -1, "The proxy's reply header is longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTunnel tunnel(c.reply);
        EXPECT_EQ(tunnel.result, c.result);
        EXPECT_EQ(tunnel.failure.reason, c.reason);
        EXPECT_EQ(tunnel.request,
                  "CONNECT example.org:443 HTTP/1.0\r\nHost: example.org:443\r\n\r\n");
    }
}

TEST(ProxyTunnel, RefusesAHostThatWouldBreakTheRequest) {
    // A line end could add a header, a space could split the request line, and an empty name
    // leaves no target. The scripted reply is a good one, so the -1 must come from the check of
    // the host, and the empty request shows that it is made before anything is sent.
    for (const char* host : {"evil.org:443 HTTP/1.0\r\nX: y", "a b", ""}) {
        SCOPED_TRACE(host);
        ScriptedTunnel tunnel("HTTP/1.0 200 OK\r\n\r\n", host);
        EXPECT_EQ(tunnel.result, -1);
        EXPECT_EQ(tunnel.failure.kind, NET_PROXY);
        EXPECT_EQ(tunnel.request, "");
    }
}

// tinyproxy in front of nginx with TLS: the tunnel, then the handshake with
// the server itself and a GET through it.
struct TunnelledSite {
    TunnelledSite() {
        root = makeTempDir("quill-tunnel-site-");
        writeFile(root + "/hello.txt", "through the tunnel\n");
        const NginxTls tls = testTlsSites();
        EXPECT_EQ(server.start(root, {"127.0.0.1"}, &tls), 0) << "nginx with TLS must start";
    }
    ~TunnelledSite() { removeTree(root); }

    // The tunnel's result; on success also the page fetched through it.
    int fetch(const std::string* token, std::string& page, NetFailure& failure) {
        DialMemory memory;
        DialResult dialled;
        const int fd = dialHost(memory, "127.0.0.1", proxy.port(), 30, {}, dialled, failure);
        if (fd < 0)
            return -1;
        // The tunnel and the handshake name the same host and port, so TLS runs with nginx and the
        // proxy only passes the bytes on.
        int result = proxyTunnel(fd, "localhost", server.port(), token, {}, failure);
        if (result == 0) {
            TlsConfig config;
            config.caFile = testCertDir() + "/ca.pem";
            TlsContext* context = tlsContextNew(config, failure);
            TlsHandshakeInfo info;
            TlsSession* session =
                tlsConnect(context, fd, "localhost", server.port(), {}, info, failure);
            const std::string request = "GET /hello.txt HTTP/1.0\r\nHost: localhost\r\n\r\n";
            // A failed handshake gives no session and becomes -1, so nothing is sent and the read
            // loop is skipped.
            result =
                session != nullptr ? tlsSend(session, request.data(), request.size(), failure) : -1;
            char buffer[4096];
            ssize_t got = 0;
            while (result == 0 && (got = tlsReceive(session, buffer, sizeof buffer, failure)) > 0)
                page.append(buffer, static_cast<std::size_t>(got));
            tlsFree(session);
            tlsContextFree(context);
        }
        close(fd);
        return result;
    }

    std::string root;
    NginxServer server;
    LocalServer proxy;
};

TEST(ProxyTunnel, CarriesTlsThroughARealProxy) {
    const std::string right = basicToken("quill", "s3cret");
    const std::string wrong = basicToken("quill", "wrong");
    // The rows vary what the proxy demands and what the client sends. A missing login is answered
    // with 407 and a wrong one with 401; both must come back as a refusal by the proxy, with its
    // status text.
    const struct {
        const char* name;
        bool proxyWantsCredentials;
        const std::string* token;
        const char* reason; // none: the page comes through
    } cases[] = {
        {"open proxy", false, nullptr, nullptr},
        {"credentials", true, &right, nullptr},
        {"no credentials", true, nullptr,
         "The proxy refused the tunnel: 407 Proxy Authentication Required"},
        {"wrong credentials", true, &wrong, "The proxy refused the tunnel: 401 Unauthorized"},
    };
    ASSERT_FALSE(testCertDir().empty());
    TunnelledSite site;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyOptions options;
        if (c.proxyWantsCredentials)
            options = {"quill", "s3cret", {}};
        // nginx keeps running for all rows, while the proxy is started anew with the options of
        // each.
        ASSERT_EQ(site.proxy.startProxy(options), 0) << "tinyproxy must start";
        std::string page;
        NetFailure failure;
        const int result = site.fetch(c.token, page, failure);
        if (c.reason == nullptr) {
            EXPECT_EQ(result, 0) << failure.reason;
            EXPECT_NE(page.find("\r\n\r\nthrough the tunnel\n"), std::string::npos) << page;
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(failure.kind, NET_PROXY);
            EXPECT_EQ(failure.reason, c.reason);
        }
    }
}

TEST(ProxyTunnel, GivesTheStatusOfAProxyThatRefusesThePort) {
    ASSERT_FALSE(testCertDir().empty());
    TunnelledSite site;
    // The proxy's port list must not hold nginx's own port, or the tunnel would be granted; hence
    // 444 if nginx itself listens on 443.
    const std::uint16_t otherPort = site.server.port() == 443 ? 444 : 443;
    ASSERT_EQ(site.proxy.startProxy(ProxyOptions{"", "", {otherPort}}), 0);
    std::string page;
    NetFailure failure;
    EXPECT_EQ(site.fetch(nullptr, page, failure), -1);
    EXPECT_EQ(failure.kind, NET_PROXY);
    // Only the start is compared, which leaves the wording after 403 to the proxy.
    EXPECT_EQ(failure.reason.rfind("The proxy refused the tunnel: 403", 0), 0u) << failure.reason;
}

} // namespace
