#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "net/dial.h"
#include "tests/support/net_peers.h"

namespace {

using Clock = std::chrono::steady_clock;

// Owns the descriptor and closes it at the end of the scope, also when an assertion leaves the
// test early. It must not be copied, as both copies would close the same descriptor.
struct Dialled {
    int fd = -1;
    DialResult result;
    NetFailure failure;
    ~Dialled() {
        if (fd >= 0)
            close(fd);
    }
};

TEST(Dial, ConnectsToLiteralsAndNamesWithTheTimeoutSet) {
    SilentListener v4("127.0.0.1", false);
    ASSERT_TRUE(v4.ok());
    const bool ipv6 = haveIpv6Loopback();
    const struct {
        const char* host;
        const char* address;
        bool needsIpv6;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", false},
        {"localhost", "127.0.0.1", false},
        {"[::1]", "::1", true},
        {"::1", "::1", true},
    };
    // Listens on the port that v4 was given, so that one port number serves every row of the
    // table.
    SilentListener v6("::1", false, v4.port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // A machine without ::1 skips these rows with a printed note and does not fail.
        if (c.needsIpv6 && (!ipv6 || !v6.ok())) {
            std::printf("skipped %s: this machine has no ::1 to listen on\n", c.host);
            continue;
        }
        DialMemory memory;
        Dialled d;
        d.fd = dialHost(memory, c.host, v4.port(), 7, NetAbort{}, d.result, d.failure);
        ASSERT_GE(d.fd, 0) << d.failure.kind << " " << d.failure.error;
        EXPECT_EQ(netAddressText(d.result.address), c.address);
        // The socket must come back in blocking mode, because send and receive timeouts have no
        // effect on a non-blocking one.
        EXPECT_EQ(fcntl(d.fd, F_GETFL) & O_NONBLOCK, 0);
        timeval timeout{};
        socklen_t length = sizeof timeout;
        getsockopt(d.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, &length);
        EXPECT_EQ(timeout.tv_sec, 7);
        // The same 7 seconds, read back in milliseconds.
        EXPECT_EQ(netReceiveTimeoutMs(d.fd), 7000);
    }
}

TEST(Dial, ReportsUnknownHostsAndRefusedConnections) {
    // The listener is gone at the end of the block, but its port number is kept. Nothing listens
    // there any more, so the connection is refused.
    std::uint16_t closedPort = 0;
    {
        SilentListener gone("127.0.0.1", false);
        closedPort = gone.port();
    }
    // The name ending in .invalid is reserved and never resolves. A failed lookup carries no errno
    // value, hence 0, while a refused connection reports its own.
    const struct {
        const char* host;
        NetFailureKind kind;
        int error;
    } cases[] = {
        {"no-such-host.invalid", NET_UNKNOWN_HOST, 0},
        {"", NET_UNKNOWN_HOST, 0},
        {"127.0.0.1", NET_SOCKET, ECONNREFUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        DialMemory memory;
        Dialled d;
        d.fd = dialHost(memory, c.host, closedPort, 5, NetAbort{}, d.result, d.failure);
        EXPECT_EQ(d.fd, -1);
        EXPECT_EQ(d.failure.kind, c.kind);
        EXPECT_EQ(d.failure.error, c.error);
    }
}

TEST(Dial, TriesTheRememberedAddressFirstThenTheFamiliesInTurn) {
    const struct {
        const char* name;
        std::vector<const char*> resolved;
        const char* remembered;
        std::vector<const char*> tried;
    } cases[] = {
        {"families in turn",
         {"::1", "::2", "10.0.0.1", "10.0.0.2"},
         nullptr,
         {"::1", "10.0.0.1", "::2", "10.0.0.2"}},
        {"IPv4 first", {"10.0.0.1", "10.0.0.2", "::1"}, nullptr, {"10.0.0.1", "::1", "10.0.0.2"}},
        {"one family", {"::1", "::2", "::3"}, nullptr, {"::1", "::2", "::3"}},
        {"remembered",
         {"::1", "::2", "10.0.0.1", "10.0.0.2"},
         "10.0.0.2",
         {"10.0.0.2", "::1", "10.0.0.1", "::2"}},
        {"remembered, gone", {"::1", "10.0.0.1"}, "10.0.0.9", {"::1", "10.0.0.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialMemory memory;
        if (c.remembered != nullptr)
            memory.known.push_back({"host", testAddress(c.remembered, 80)});
        // Belongs to another host and must not influence the order, although ::2 is among the
        // addresses of several cases.
        memory.known.push_back({"other", testAddress("::2", 80)});
        std::vector<NetAddress> addresses;
        for (const char* text : c.resolved)
            addresses.push_back(testAddress(text, 80));
        dialOrder(memory, "host", addresses);
        std::vector<std::string> tried;
        for (const NetAddress& address : addresses)
            tried.push_back(netAddressText(address));
        EXPECT_EQ(tried, std::vector<std::string>(c.tried.begin(), c.tried.end()));
    }
}

// The first address never answers; the second must get its turn long before
// the first could time out, and the next dial starts with it.
TEST(Dial, StaggersPastAnAddressThatNeverAnswersAndRemembersTheOneThatWorked) {
    SilentListener hole("127.0.0.1", true);
    ASSERT_TRUE(hole.ok());
    SilentListener working("127.0.0.2", false, hole.port());
    ASSERT_TRUE(working.ok()) << "127.0.0.2 is needed beside 127.0.0.1";
    // Declared outside the loop because the second dial depends on what the first one stored: two
    // attempts at first, then one.
    DialMemory memory;
    const std::vector<NetAddress> addresses = {hole.address(), working.address()};
    for (int expectedAttempts : {2, 1}) {
        SCOPED_TRACE(expectedAttempts);
        Dialled d;
        d.fd = dialAddresses(memory, "twohomed", addresses, 60, NetAbort{}, d.result, d.failure);
        ASSERT_GE(d.fd, 0) << d.failure.kind << " " << d.failure.error;
        EXPECT_EQ(netAddressText(d.result.address), "127.0.0.2");
        EXPECT_EQ(d.result.attempts, expectedAttempts);
    }
}

TEST(Dial, GivesUpOnTimeOutAndOnAbort) {
    SilentListener hole("127.0.0.1", true);
    ASSERT_TRUE(hole.ok());
    {
        DialMemory memory;
        Dialled d;
        // The only address never answers, so the limit of 1 second runs out and is reported as a
        // socket failure with ETIMEDOUT.
        d.fd = dialAddresses(memory, "hole", {hole.address()}, 1, NetAbort{}, d.result, d.failure);
        EXPECT_EQ(d.fd, -1);
        EXPECT_EQ(d.failure.kind, NET_SOCKET);
        EXPECT_EQ(d.failure.error, ETIMEDOUT);
    }
    {
        DialMemory memory;
        TestAbort stop;
        stop.fireAfter(100);
        Dialled d;
        const Clock::time_point start = Clock::now();
        d.fd =
            dialAddresses(memory, "hole", {hole.address()}, 60, stop.abort(), d.result, d.failure);
        EXPECT_EQ(d.fd, -1);
        EXPECT_EQ(d.failure.kind, NET_ABORTED);
        // Far below the 60 seconds allowed, so it was the abort that ended the wait and not the
        // timeout.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    }
}

// The look-up counts into the time-out: one that does not answer fails as a
// connect that runs out of time does, and one that answers late leaves the
// connect only what is left.
TEST(Dial, TheLookUpAndTheConnectShareTheTimeOut) {
    SilentListener hole("127.0.0.1", true);
    ASSERT_TRUE(hole.ok());
    const struct {
        const char* name;
        int answerMs;
        int timeoutSeconds;
        int attempts;
    } cases[] = {
        {"no answer in time", 5000, 1, 0},
        {"late answer, silent server", 1500, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialMemory memory;
        memory.parking.lookUp = SlowResolver::lookUp;
        SlowResolver resolver{std::chrono::milliseconds(c.answerMs)};
        Dialled d;
        const Clock::time_point start = Clock::now();
        d.fd = dialHost(memory, "slow.test", hole.port(), c.timeoutSeconds, NetAbort{}, d.result,
                        d.failure);
        const auto took = Clock::now() - start;
        EXPECT_EQ(d.fd, -1);
        EXPECT_EQ(d.failure.kind, NET_SOCKET);
        EXPECT_EQ(d.failure.error, ETIMEDOUT);
        EXPECT_EQ(d.result.attempts, c.attempts);
        EXPECT_GE(took, std::chrono::seconds(c.timeoutSeconds));
        EXPECT_LT(took, std::chrono::seconds(c.timeoutSeconds) + std::chrono::milliseconds(900));
    }
}

TEST(Dial, StopWakesALookUpAtOnce) {
    DialMemory memory;
    memory.parking.lookUp = SlowResolver::lookUp;
    TestAbort stop;
    SlowResolver resolver{std::chrono::seconds(60)};
    stop.fireAfter(100);
    Dialled d;
    const Clock::time_point start = Clock::now();
    d.fd = dialHost(memory, "slow.test", 80, 60, stop.abort(), d.result, d.failure);
    EXPECT_EQ(d.fd, -1);
    EXPECT_EQ(d.failure.kind, NET_ABORTED);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

} // namespace
