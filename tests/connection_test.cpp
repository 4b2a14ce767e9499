/*
 * Checks how the engine turns settings, URL parts and stored conditions into the bytes of an HTTP
 * request, and how it opens, uses and closes the socket beneath. The request builder, the Base64
 * coder, the error texts and the search for credentials are called directly and compared with
 * literal values. The send tests use a real loopback socket: a ScriptedServer starts first, its
 * port goes into the URL or the proxy settings, openConnection and then sendRequest run on a
 * TestJob's fetch, and the received bytes are read after waitForRequests. Connection failures are
 * provoked and judged by the return value and the logged message.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "crawl/job.h"
#include "engine/connection.h"
#include "tests/support/net_peers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_job.h"

namespace {

// These two lines stand directly after the Host line in each expected request. The texts are
// compared whole, so a change to either line or to its place shows up in many tests at once.
const std::string REQUEST_START = "User-Agent: KLV-Quillomat/0.99.1 (OS/2)\r\nAccept: */*\r\n";

// Appends a server entry at the end of the settings' list, so the list order is the order of the
// calls. The entry is allocated here and handed to the list, which the settings reach through
// `servers`.
void addServer(Settings& settings, const std::string& base, const std::string& user,
               const std::string& password) {
    auto* entry = new ServerEntry{};
    entry->baseUrl = base;
    entry->user = user;
    entry->password = password;
    // `tail` points at the link to fill, not at an entry, so an empty list needs no case of its
    // own: the loop is skipped, `prev` stays null and the entry becomes the head. Otherwise `prev`
    // ends up as the last entry passed.
    ServerEntry** tail = &settings.servers;
    while (*tail != nullptr) {
        entry->prev = *tail;
        tail = &(*tail)->next;
    }
    *tail = entry;
}

// Connects to the scripted server (directly or as the proxy), sends the
// request for `parts` and returns the bytes that arrived there.
std::string requestAsReceived(TestJob& net, const UrlParts& parts, const std::string& url,
                              const std::string& ifModifiedSince = "") {
    ScriptedServer server;
    EXPECT_EQ(server.start(), 0);
    // Directly, the scripted server stands in for the URL's server.
    const LocalUrl direct(server.port(), parts.uri);
    // With a proxy host set, the caller's parts are used as they are and the connection goes to
    // the proxy. Without one, just the URI is taken from them, and the host and port come from
    // `direct`.
    const UrlParts& target = net.settings.proxyHost ? parts : direct.parts;
    // Stored in the direct case too, where it does not steer the connection; callers can read the
    // port of the server used here from it afterwards.
    net.settings.proxyPort = server.port();
    EXPECT_EQ(openConnection(&net.job.fetch, target), 0);
    // The checks above do not end the function, so a failed connect has to leave here. Waiting for
    // a request that cannot come, and reading element 0 of an empty list, would follow otherwise.
    if (!connectionIsOpen(net.job.fetch.connection)) {
        return {};
    }
    RequestConditions conditions;
    conditions.ifModifiedSince = ifModifiedSince;
    EXPECT_EQ(sendRequest(&net.job.fetch, target, conditions, url.c_str()), 0);
    // The server receives at its own pace, so the request must have arrived before the connection
    // is closed and the list is read.
    EXPECT_TRUE(server.waitForRequests(1));
    connectionClose(net.job.fetch.connection);
    return server.requests().at(0);
}

TEST(BuildRequest, WritesHeadersInTheirFixedOrder) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::optional<std::string> proxyHost, proxyUser, proxyPassword, mail;
        const char* ifModifiedSince;
        // Whether the server entry with user "u" and password "p" is passed; its header value
        // "dTpw" is the Base64 form of "u:p".
        bool server;
        std::string expected;
    };
    // The second case fixes the order of the optional headers: From, If-Modified-Since,
    // Authorization. The four after it vary the proxy settings alone and must give the bare
    // request, since the target is a path in each of them.
    const Case cases[] = {
        {"bare",
         0,
         {},
         {},
         {},
         {},
         nullptr,
         false,
         "GET /x HTTP/1.0\r\nHost: h.example:81\r\n" + REQUEST_START + "\r\n"},
        // The path form through the proxy is the request inside a tunnel,
        // which the proxy never reads.
        {"everything but the proxy form", OPT_USE_PROXY, "proxy", "pu", "pp", "me@here",
         "Sat, 1 Jan 2000", true,
         "GET /x HTTP/1.0\r\nHost: h.example:81\r\n" + REQUEST_START +
             "From: me@here\r\nIf-Modified-Since: Sat, 1 Jan 2000\r\n"
             "Authorization: Basic dTpw\r\n\r\n"},
        {"proxy user without password",
         OPT_USE_PROXY,
         "proxy",
         "pu",
         {},
         {},
         nullptr,
         false,
         "GET /x HTTP/1.0\r\nHost: h.example:81\r\n" + REQUEST_START + "\r\n"},
        {"proxy password without user",
         OPT_USE_PROXY,
         "proxy",
         {},
         "pp",
         {},
         nullptr,
         false,
         "GET /x HTTP/1.0\r\nHost: h.example:81\r\n" + REQUEST_START + "\r\n"},
        {"proxy credentials, proxy off",
         0,
         "proxy",
         "pu",
         "pp",
         {},
         nullptr,
         false,
         "GET /x HTTP/1.0\r\nHost: h.example:81\r\n" + REQUEST_START + "\r\n"},
        {"proxy credentials, no proxy host",
         OPT_USE_PROXY,
         {},
         "pu",
         "pp",
         {},
         nullptr,
         false,
         "GET /x HTTP/1.0\r\nHost: h.example:81\r\n" + REQUEST_START + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings{};
        settings.web.connections = 0; // the classic mode's request
        settings.flags = c.flags;
        settings.proxyHost = c.proxyHost;
        settings.proxyUser = c.proxyUser;
        settings.proxyPassword = c.proxyPassword;
        settings.mailAddress = c.mail;
        ServerEntry entry{};
        entry.user = "u";
        entry.password = "p";
        RequestConditions conditions;
        conditions.ifModifiedSince = c.ifModifiedSince != nullptr ? c.ifModifiedSince : "";
        // The text put in beforehand shows that the builder appends to `out` and does not replace
        // it, and that the returned length counts just what was added, without these four
        // characters.
        std::string out = "kept";
        const std::size_t length =
            buildRequest(settings, requestForm(settings), "/x", "h.example:81", out, conditions,
                         c.server ? &entry : nullptr);
        EXPECT_EQ(out, "kept" + c.expected);
        EXPECT_EQ(length, c.expected.size());
    }
}

// On a persistent connection the stored copy's tag goes beside its date, and
// the rest of a kept body is asked for in the identity coding; a value that
// would break the header (a server's own, come back) is not sent.
TEST(BuildRequest, SendsTheConditionsOfAPersistentRequest) {
    Settings settings{};
    settings.web.connections = 1;
    const std::string start = "GET /x HTTP/1.1\r\nHost: h\r\n" + REQUEST_START;
    const std::string codings = "Accept-Encoding: gzip, deflate, br, zstd\r\n";
    const std::string end = "Connection: keep-alive\r\n\r\n";
    // The conditions are, in order, the stored date, the stored tag, the offset from which the
    // rest is wanted, and the validator for that range. The first case gives -1 as the offset and
    // gets no Range header.
    struct Case {
        const char* name;
        RequestConditions conditions;
        std::string expected;
    };
    // An offset of 1000 gives "bytes=1000-", which leaves out the bytes 0 to 999 already kept. The
    // range needs a usable validator: when that is empty or holds a line break, Range and If-Range
    // are both left out and the usual list of codings comes back in place of "identity".
    const Case cases[] = {
        {"tag and date",
         {"Sat, 1 Jan 2000", "\"v1\"", -1, ""},
         start + codings + "If-Modified-Since: Sat, 1 Jan 2000\r\nIf-None-Match: \"v1\"\r\n" + end},
        {"the rest of a kept body",
         {"", "", 1000, "\"v1\""},
         start + "Accept-Encoding: identity\r\nRange: bytes=1000-\r\nIf-Range: \"v1\"\r\n" + end},
        {"a range without a validator is no range", {"", "", 1000, ""}, start + codings + end},
        {"line breaks in the server's texts",
         {"a\r\nX: y", "\"v\nX: y\"", 5, "\"a\"\r\n"},
         start + codings + end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        // The form is passed outright instead of being derived with requestForm, and without a
        // server entry no Authorization line may appear.
        buildRequest(settings, REQUEST_PERSISTENT, "/x", "h", out, c.conditions, nullptr);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(BuildRequest, GivesTheProxyItsCredentialsInTheAbsoluteForm) {
    Settings settings{};
    settings.web.connections = 0; // the classic mode's request
    settings.flags = OPT_USE_PROXY;
    settings.proxyHost = "proxy";
    settings.proxyUser = "pu";
    settings.proxyPassword = "pp";
    ServerEntry entry{};
    entry.user = "u";
    entry.password = "p";
    std::string out;
    // Flags, proxy host and proxy credentials are those of the "everything but the proxy form"
    // case above; what brings in the Proxy-Authorization line here is the absolute target.
    // "cHU6cHA=" encodes "pu:pp", and the proxy's line comes before the server's.
    buildRequest(settings, requestForm(settings), "http://h/x", "h", out, RequestConditions{},
                 &entry);
    EXPECT_EQ(out, "GET http://h/x HTTP/1.0\r\nHost: h\r\n" + REQUEST_START +
                       "Proxy-Authorization: Basic cHU6cHA=\r\nAuthorization: Basic dTpw\r\n\r\n");
}

TEST(Base64Encode, PadsTheLastGroup) {
    // Each group of three bytes gives four characters, and a last group of one or two bytes is
    // filled up with "==" or "=". The last case has four bytes, so two groups and eight
    // characters; its length is given explicitly because the zero byte would end a plain literal
    // early.
    const struct {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"user:pass", "dXNlcjpwYXNz"},
        {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // The leading ">" must survive, as the encoder appends, and it is not counted in the
        // returned length.
        std::string out = ">";
        const std::size_t written = base64Encode(
            reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), out);
        EXPECT_EQ(out, ">" + c.expected);
        EXPECT_EQ(written, c.expected.size());
    }
    // Long input is not broken into lines.
    std::string out;
    // 300 bytes are exactly 100 groups, so 400 characters without padding; one inserted line break
    // would already change the size.
    const std::string long_(300, 'x');
    base64Encode(reinterpret_cast<const unsigned char*>(long_.data()), long_.size(), out);
    EXPECT_EQ(out.size(), 400u);
    EXPECT_EQ(out.find('\n'), std::string::npos);
}

TEST(SocketErrorText, ChoosesTheTextByTheErrorsMeaning) {
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {EPERM, "Not owner"},
        {EINTR, "Interrupted system call"},
        {EBADF, "Bad file number"},
        {EPIPE, "Broken pipe"},
        {EWOULDBLOCK, "Operation would block"},
        {EOPNOTSUPP, "Operation not supported on socket"},
        {EAFNOSUPPORT, "Address family not supported by protocol family"},
        {EADDRNOTAVAIL, "Can't assign requested address"},
        {ECONNABORTED, "Software caused connection abort"},
        {ECONNRESET, "Connection reset by peer"},
        {ESHUTDOWN, "Can't send after socket shutdown"},
        {ETOOMANYREFS, "Too many references: can't splice"},
        {ETIMEDOUT, "Connection timed out"},
        {ECONNREFUSED, "Connection refused"},
        {ENOTEMPTY, "Directory not empty"},
        {EPROTO, "Protocol error"},
        // Errors the table does not name are told as the system words them.
        {ENOENT, "No such file or directory"},
        {ENOSPC, "No space left on device"},
        {EHWPOISON, "Memory page has hardware error"},
        {0, "Unknown socket error"},
        {9999, "Unknown error 9999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Set immediately before the call, since library calls in between, such as those behind
        // the trace, may change errno.
        errno = c.error;
        EXPECT_STREQ(socketErrorText(), c.text);
    }
    // Each thread has words of its own: another thread's error leaves these.
    errno = ENOENT;
    // The pointer is kept across the other thread's call. If the words lay in a buffer shared by
    // the threads, the check after the join would read the other thread's text through it.
    const char* mine = socketErrorText();
    // errno belongs to each thread, so setting it in here leaves the outer one alone. Joining at
    // once makes sure that the other call is over before `mine` is looked at again.
    std::thread([] {
        errno = ENOSPC;
        EXPECT_STREQ(socketErrorText(), "No space left on device");
    }).join();
    EXPECT_STREQ(mine, "No such file or directory");
}

TEST(SendRequest, NamesTheServerInTheHostLineAndTheProxyInTheAbsoluteForm) {
    // The expected lines show which parts count: the port is left out of the absolute form and the
    // Host line if it is the scheme's default, so http on 80 gives "h.example" and http on 443
    // gives "h.example:443". Blanks and control characters are escaped in host and path alike,
    // while an existing "%20" and the byte 0xE4 pass unchanged.
    const struct {
        const char* name;
        bool proxy;
        const char* scheme;
        const char* host;
        std::uint16_t port; // 0: the scripted server's, which stands in for a direct server
        const char* uri;
        std::string requestLine;
        std::string hostLine; // "@" stands for the scripted server's port
    } cases[] = {
        {"direct with path and query", false, "http", "127.0.0.1", 0, "a/b?c",
         "GET /a/b?c HTTP/1.0", "127.0.0.1:@"},
        {"direct without path", false, "http", "127.0.0.1", 0, nullptr, "GET / HTTP/1.0",
         "127.0.0.1:@"},
        {"proxy, port 80", true, "http", "h.example", 80, "a/b?c",
         "GET http://h.example/a/b?c HTTP/1.0", "h.example"},
        {"proxy, other port", true, "http", "h.example", 8080, "a",
         "GET http://h.example:8080/a HTTP/1.0", "h.example:8080"},
        {"proxy without path", true, "http", "h.example", 80, nullptr,
         "GET http://h.example/ HTTP/1.0", "h.example"},
        // The default port is the scheme's, not a fixed 80.
        {"proxy, scheme in capitals", true, "HTTP", "h.example", 80, "a",
         "GET http://h.example/a HTTP/1.0", "h.example"},
        {"proxy, http on 443", true, "http", "h.example", 443, "a",
         "GET http://h.example:443/a HTTP/1.0", "h.example:443"},
        {"proxy, IPv6 literal", true, "http", "[::1]", 8080, "a",
         "GET http://[::1]:8080/a HTTP/1.0", "[::1]:8080"},
        // Nothing in a URL may break the request line or start a header line.
        {"blanks and controls", false, "http", "127.0.0.1", 0, "a b\r\nX-Evil: 1\t\x7f\x01%20\xe4",
         "GET /a%20b%0D%0AX-Evil:%201%09%7F%01%20\xe4 HTTP/1.0", "127.0.0.1:@"},
        {"proxy, blank in host", true, "http", "h x", 80, "p", "GET http://h%20x/p HTTP/1.0",
         "h%20x"},
        {"proxy, line break in host", true, "http", "h\r\nX-Evil: 1", 80, "p",
         "GET http://h%0D%0AX-Evil:%201/p HTTP/1.0", "h%0D%0AX-Evil:%201"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        ASSERT_EQ(server.start(), 0);
        TestJob net;
        net.settings.web.connections = 0; // the classic mode's request line
        // The flag is set in the direct cases as well. They have no proxy host, so the flag by
        // itself must not lead to the absolute form.
        net.settings.flags = OPT_USE_PROXY;
        if (c.proxy) {
            net.settings.proxyHost = "127.0.0.1";
            net.settings.proxyPort = server.port();
        }
        net.openLog(LOG_DEBUG);
        LocalUrl url(c.port != 0 ? c.port : server.port(), c.uri, c.host);
        UrlParts& parts = url.parts;
        parts.scheme = c.scheme;
        parts.fragment = "frag"; // never sent
        ASSERT_EQ(openConnection(&net.job.fetch, parts), 0);
        // The URL text is the same in each case although the expected request lines differ, so the
        // line must be built from `parts` and not from this argument.
        EXPECT_EQ(sendRequest(&net.job.fetch, parts, RequestConditions{}, "http://h.example/a"), 0);
        ASSERT_TRUE(server.waitForRequests(1));
        connectionClose(net.job.fetch.connection);
        std::string hostLine = c.hostLine;
        if (hostLine.back() == '@') {
            hostLine.replace(hostLine.size() - 1, 1, std::to_string(server.port()));
        }
        EXPECT_EQ(server.requests().at(0),
                  c.requestLine + "\r\nHost: " + hostLine + "\r\n" + REQUEST_START + "\r\n");
        // Cuts the target out of the request line: "GET " takes 4 characters in front and "
        // HTTP/1.0" takes 9 behind, 13 together. "GET / HTTP/1.0" has 14, which leaves the one
        // character "/".
        const std::string uri = c.requestLine.substr(4, c.requestLine.size() - 13);
        EXPECT_EQ(net.messages(), std::vector<std::string>{"* URI: " + uri});
    }
}

TEST(SendRequest, SendsIfModifiedSinceOnlyForModifiedItemsOnly) {
    // The header needs both the option and a stored date; with one of them missing, no such line
    // may appear, not even one with an empty value.
    const struct {
        std::uint32_t flags;
        const char* stored;
        bool sent;
    } cases[] = {
        {OPT_MODIFIED_ONLY, "Mon, 01 Jan 2001 00:00:00 GMT", true},
        {0, "Mon, 01 Jan 2001 00:00:00 GMT", false},
        {OPT_MODIFIED_ONLY, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        TestJob net;
        net.settings.flags = c.flags;
        // The port 0 is never connected to: no proxy host is set, so requestAsReceived takes just
        // the URI "p" from these parts and adds its own server's port.
        const std::string request =
            requestAsReceived(net, LocalUrl(0, "p").parts, "http://127.0.0.1/p", c.stored);
        const std::string header = std::string("If-Modified-Since: ") + c.stored + "\r\n";
        EXPECT_EQ(request.find(header) != std::string::npos, c.sent) << request;
        // The search above looks for the complete line with the stored date; this one looks for
        // the bare name, so that a header with another value is noticed in the cases where none
        // may be sent.
        EXPECT_EQ(request.find("If-Modified-Since") != std::string::npos, c.sent) << request;
    }
}

TEST(SendRequest, SendsTheDeepestServerEntryAndLogsNoSecret) {
    TestJob net;
    net.openLog(LOG_DEBUG);
    // A base URL without a path lies above every URL, but names another host.
    addServer(net.settings, "http://other.example", "x", "x");
    addServer(net.settings, "http://127.0.0.1/", "second", "2");
    addServer(net.settings, "http://127.0.0.1/other/", "y", "y");
    // The deepest entry that applies is added last, behind the shallower "second" and the sibling
    // directory, so taking the first match in the list would send the wrong login.
    addServer(net.settings, "http://127.0.0.1/dir/", "first", "1");
    // The URL text carries no port, like the base URLs, although the socket goes to the scripted
    // server's port. Entries are matched against this text and not against the address connected
    // to.
    const std::string request = requestAsReceived(net, LocalUrl(0, "dir/sub/page.html").parts,
                                                  "http://127.0.0.1/dir/sub/page.html");
    // "Zmlyc3Q6MQ==" is the Base64 form of "first:1".
    EXPECT_NE(request.find("\r\nAuthorization: Basic Zmlyc3Q6MQ==\r\n"), std::string::npos)
        << request;
    // Neither the user name nor the password is logged.
    EXPECT_EQ(net.messages(), (std::vector<std::string>{"* URI: /dir/sub/page.html",
                                                        "Auth found for http://127.0.0.1/dir/."}));

    // A fresh job whose one entry names another host: without a match the request goes out with no
    // Authorization line at all.
    TestJob elsewhere;
    addServer(elsewhere.settings, "http://other.example", "x", "x");
    const std::string plain =
        requestAsReceived(elsewhere, LocalUrl(0, "p").parts, "http://127.0.0.1/p");
    EXPECT_EQ(plain.find("Authorization"), std::string::npos) << plain;
}

// Credentials belong to one scheme, host and port and the directory of their
// base URL; an http login goes on to the host's https port, but an https one
// never travels in the clear. The deepest base wins in either list order.
TEST(FindServerEntry, AppliesToItsServerAndDirectoryAndTheDeepestWins) {
    const struct {
        std::vector<const char*> bases;
        const char* url;
        const char* found; // none: no entry applies
    } cases[] = {
        {{"http://h:8080/"}, "http://h:8080/p", "http://h:8080/"},
        {{"http://h:8080/"}, "http://h:81/p", nullptr},
        {{"http://h:8080/"}, "http://h/p", nullptr},
        {{"http://h/"}, "http://H:80/p", "http://h/"},
        {{"http://h:80/"}, "http://h/p", "http://h:80/"},
        {{"http://other/"}, "http://h/p", nullptr},
        {{"http://h/dir/"}, "https://h/dir/p", "http://h/dir/"},
        {{"http://h/"}, "https://h:8443/p", nullptr},
        {{"http://h:8080/"}, "https://h/p", nullptr},
        {{"https://h/"}, "https://h:443/p", "https://h/"},
        {{"https://h/"}, "http://h/p", nullptr},
        {{"HTTPS://h:80/"}, "http://h/p", nullptr},
        {{"https://h/"}, "https://h:8443/p", nullptr},
        {{"ftp://h/"}, "http://h/p", nullptr},
        {{"http://h:99999/"}, "http://h/p", nullptr},
        {{"http://h/dir/"}, "http://h/dirt/p", nullptr},
        {{"http://h/dir/"}, "http://h/p?x=/dir/", nullptr},
        {{"http://h/dir/page.html"}, "http://h/dir/sub/x", "http://h/dir/page.html"},
        {{"http://h/dir/page.html?q=/a/"}, "http://h/dir/p", "http://h/dir/page.html?q=/a/"},
        {{"http://h/", "http://h/dir/", "http://h/dir/sub/", "http://h/other/"},
         "http://h/dir/sub/p",
         "http://h/dir/sub/"},
        {{"http://h/", "http://h/dir/sub/", "http://h/dir/"}, "http://h/dir/x", "http://h/dir/"},
        {{"https://h/", "http://h/dir/"}, "https://h/dir/p", "http://h/dir/"},
        {{"http://h/dir/", "https://h/dir/"}, "https://h/dir/p", "https://h/dir/"},
        {{"https://h/dir/", "http://h/"}, "http://h/dir/p", "http://h/"},
    };
    for (const auto& c : cases) {
        // Each case runs with its list as written and turned round, so a result that depends on
        // the position in the list fails in one of the two runs.
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.url) + (reversed ? " reversed" : ""));
            TestJob net;
            std::vector<const char*> bases = c.bases;
            if (reversed)
                std::reverse(bases.begin(), bases.end());
            for (const char* base : bases)
                addServer(net.settings, base, "u", "p");
            const ServerEntry* found = findServerEntry(net.settings, c.url, &net.job.fetch);
            // Either side may have no entry, so both are turned into text first, with "none" for a
            // missing one; this avoids following a null pointer and shows the base URL in a
            // failure message.
            EXPECT_EQ(found != nullptr ? found->baseUrl : "none",
                      c.found != nullptr ? c.found : "none");
        }
    }
}

// The start URL's userinfo counts as an entry for its directory: it wins
// over a profile entry of the same directory, not over a deeper one.
TEST(FindServerEntry, TheStartUrlsCredentialsCompeteAsAnEntry) {
    TestJob net;
    addServer(net.settings, "http://h/dir/", "profile", "p");
    addServer(net.settings, "http://h/dir/sub/", "deeper", "p");
    // The two null pointers mean that the entry is in no list; the search has to reach it through
    // the fetch. Its base names a page, so it covers "/dir/".
    const ServerEntry start{nullptr, nullptr, "http://h/dir/index.html", "start", "s", {}};
    // The fetch holds a plain pointer to this local entry, which therefore has to live until the
    // last search below.
    net.job.fetch.startCredentials = &start;
    // Comparing addresses shows that the start entry itself is returned, ahead of the profile
    // entry for the same directory.
    EXPECT_EQ(findServerEntry(net.settings, "http://h/dir/a", &net.job.fetch), &start);
    EXPECT_EQ(findServerEntry(net.settings, "http://h/dir/sub/a", &net.job.fetch)->user, "deeper");
    // "/a" lies above the start URL's directory, and the next search uses another port; neither
    // the start entry nor a profile entry may serve them.
    EXPECT_EQ(findServerEntry(net.settings, "http://h/a", &net.job.fetch), nullptr);
    EXPECT_EQ(findServerEntry(net.settings, "http://h:81/dir/a", &net.job.fetch), nullptr);
}

TEST(SendRequest, SendsLongUrisAndCredentialsWhole) {
    TestJob net;
    net.settings.web.connections = 0; // the classic mode's request
    // The lengths are far above those of the other tests, so that a fixed buffer or a cut on the
    // way would show. "u:" and the password make 3002 bytes, which is 1001 groups and so 4004
    // characters of Base64.
    const std::string path(3000, 'p');
    const std::string password(3000, 'w');
    addServer(net.settings, "http://127.0.0.1/", "u", password);
    net.settings.mailAddress = std::string(2000, 'm');
    const std::string request =
        requestAsReceived(net, LocalUrl(0, path.c_str()).parts, "http://127.0.0.1/" + path);
    std::string credentials;
    const std::string text = "u:" + password;
    base64Encode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), credentials);
    // The port in the Host line is read from proxyPort, where requestAsReceived leaves its
    // server's port even though no proxy is used.
    EXPECT_EQ(request, "GET /" + path + " HTTP/1.0\r\nHost: 127.0.0.1:" +
                           std::to_string(net.settings.proxyPort) + "\r\n" + REQUEST_START +
                           "From: " + *net.settings.mailAddress + "\r\nAuthorization: Basic " +
                           credentials + "\r\n\r\n");
}

TEST(SendRequest, FailedSendIsLoggedAndClosesTheSocket) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    TestJob net;
    const LocalUrl url(server.port(), "p");
    const UrlParts& parts = url.parts;
    ASSERT_EQ(openConnection(&net.job.fetch, parts), 0);
    // Opened after the connection stands, so that the log holds just what the failed send writes.
    net.openLog(LOG_NORMAL);
    // Shutting down the sending side makes the next write fail with EPIPE, while the descriptor
    // itself stays open. That the connection is closed afterwards is therefore the work of
    // sendRequest.
    shutdown(net.job.fetch.connection.fd, SHUT_WR);
    EXPECT_EQ(sendRequest(&net.job.fetch, parts, RequestConditions{}, "http://127.0.0.1/p"), 1);
    EXPECT_FALSE(connectionIsOpen(net.job.fetch.connection));
    EXPECT_EQ(net.messages(), std::vector<std::string>{"Can't send request: Broken pipe!"});
}

// A port on which nothing listens.
std::uint16_t closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is still 0, which lets the system pick a free one. listen is never
    // called, so a connection to that port is refused.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The chosen port can be read only while the socket is bound, so this has to stand between
    // bind and close. It comes back in network byte order, hence the ntohs below.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST(OpenConnection, FailuresNameTheServerOrTheProxy) {
    const std::uint16_t port = closedPort();
    // The two proxy cases give one side a host that would fail differently: with the proxy
    // refusing, the message names the proxy and not the unknown target, so the target is not
    // looked up. Names under ".invalid" are reserved and never resolve.
    const struct {
        const char* name;
        const char* host;
        std::optional<std::string> proxy;
        std::string message;
    } cases[] = {
        {"refused", "127.0.0.1", {}, "Connection to '127.0.0.1' failed: Connection refused!"},
        {"unknown host", "no-such-host.invalid", {}, "Unknown host 'no-such-host.invalid'!"},
        {"proxy refused", "no-such-host.invalid", "127.0.0.1",
         "Connection to '127.0.0.1' failed: Connection refused!"},
        {"unknown proxy", "127.0.0.1", "no-such-proxy.invalid",
         "Unknown host 'no-such-proxy.invalid'!"},
        {"no host", nullptr, {}, "Unknown host ''!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestJob net;
        net.openLog(LOG_NORMAL);
        // Set in each case; where `proxy` is empty the connection still goes straight to the URL's
        // host.
        net.settings.flags = OPT_USE_PROXY;
        net.settings.proxyHost = c.proxy;
        net.settings.proxyPort = port;
        // The host is handed over as text, which cannot be null, so the case without a host passes
        // an empty one and sets the pointer to null afterwards. The message then shows empty
        // quotes.
        LocalUrl url(port, nullptr, c.host != nullptr ? c.host : "");
        UrlParts& parts = url.parts;
        if (c.host == nullptr) {
            parts.host = nullptr;
        }
        EXPECT_EQ(openConnection(&net.job.fetch, parts), -1);
        EXPECT_FALSE(connectionIsOpen(net.job.fetch.connection));
        EXPECT_EQ(net.messages(), std::vector<std::string>{c.message});
    }
}

TEST(OpenConnection, ALookUpThatRunsOutOfTimeIsAConnectTimeOut) {
    TestJob net;
    // The limit of one second runs out long before the 60 seconds of the resolver below, which
    // shows that the limit covers the look-up and not just the connect. The message is that of a
    // connect that timed out, not "Unknown host".
    net.settings.web.timeout = 1;
    net.job.fetch.dial.parking.lookUp = SlowResolver::lookUp;
    SlowResolver resolver{std::chrono::seconds(60)};
    net.openLog(LOG_NORMAL);
    EXPECT_EQ(openConnection(&net.job.fetch, LocalUrl(80, nullptr, "slow.test").parts), -1);
    EXPECT_EQ(net.messages(),
              std::vector<std::string>{"Connection to 'slow.test' failed: Connection timed out!"});
}

TEST(OpenConnection, SocketThatCannotBeCreatedIsLogged) {
    TestJob net;
    net.openLog(LOG_NORMAL);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Just the soft limit is lowered. The hard one stays as it was, so the process may raise the
    // soft limit again without special rights.
    rlimit none = saved;
    // With a limit of 0 no new descriptor can be opened and socket fails with EMFILE, while
    // descriptors that are already open go on working.
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    // The result is kept and checked after the limit is back. A failed check in between could
    // leave the test with the limit still at 0, and the tests that follow would be unable to open
    // anything.
    const int result = openConnection(&net.job.fetch, LocalUrl(80).parts);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(connectionIsOpen(net.job.fetch.connection));
    EXPECT_EQ(net.messages(),
              std::vector<std::string>{"Can't create socket: Too many open files!"});
}

TEST(OpenConnection, AcceptsADottedAddressAndSetsTimeouts) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    TestJob net;
    net.settings.web.timeout = 7;
    net.openLog(LOG_INFO);
    ASSERT_EQ(openConnection(&net.job.fetch, LocalUrl(server.port()).parts), 0);
    // The raw descriptor is needed to ask the system itself for the options, instead of trusting
    // the settings they came from.
    const int socket = net.job.fetch.connection.fd;
    EXPECT_EQ(net.messages(), std::vector<std::string>{"Connected to '127.0.0.1'..."});
    timeval timeout{};
    socklen_t length = sizeof timeout;
    // The configured 7 seconds must hold for receiving and for sending; these are two separate
    // options of the socket, so each is read back by itself.
    ASSERT_EQ(getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, &length), 0);
    EXPECT_EQ(timeout.tv_sec, 7);
    ASSERT_EQ(getsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, &length), 0);
    EXPECT_EQ(timeout.tv_sec, 7);
    // Shows that the connection reached the server and was not just reported as made; it has to
    // come before the close.
    EXPECT_TRUE(server.waitForConnections(1));
    connectionClose(net.job.fetch.connection);
}

} // namespace
