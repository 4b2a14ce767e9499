#include "net/connection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "engine/connection.h"
#include "tests/support/scripted_server.h"

namespace {

bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

// Opens with a job's dial memory; the kind of failure, NET_OK when it connected.
NetFailureKind open(Connection& connection, const std::string& host, std::uint16_t port,
                    int timeoutSeconds = 100) {
    static DialMemory memory;
    NetFailure failure;
    connectionOpen(connection, memory, host, port, timeoutSeconds, failure);
    errno = failure.error;
    return failure.kind;
}

TEST(Connection, AbortAfterTheCloseLeavesAReusedDescriptorAlone) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    Connection connection;
    ASSERT_EQ(open(connection, "127.0.0.1", server.port()), NET_OK);
    const int number = connection.fd;
    ASSERT_TRUE(server.waitForConnections(1)); // its descriptors are all taken now
    connectionClose(connection);
    EXPECT_FALSE(connectionIsOpen(connection));

    // The lowest free number is handed out again: the pair takes the old one.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ASSERT_TRUE(ends[0] == number || ends[1] == number);
    connectionAbort(connection);
    EXPECT_EQ(write(ends[1], "x", 1), 1) << "the abort shut a descriptor it does not own";
    char byte = 0;
    EXPECT_EQ(read(ends[0], &byte, 1), 1);
    close(ends[0]);
    close(ends[1]);
}

// A kept connection must not outlive the open of the next one: its
// descriptor (and a TLS session on it) would be lost.
TEST(Connection, OpeningAgainClosesTheConnectionInHand) {
    // A listener of the test's own, so that no other thread opens descriptors.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    Connection connection;
    ASSERT_EQ(open(connection, "127.0.0.1", ntohs(address.sin_port)), NET_OK);
    const auto before = openDescriptors();
    ASSERT_EQ(open(connection, "127.0.0.1", ntohs(address.sin_port)), NET_OK);
    EXPECT_EQ(openDescriptors(), before);
    connectionClose(connection);
    close(listener);
}

TEST(Connection, AbortFailsTheReceiveAndWakesAWaitingDialer) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    ScriptedConnection stall;
    stall.reply = "some";
    stall.end = ScriptEnd::Stall;
    stall.readRequest = false;
    server.add(stall);
    Connection connection;
    ASSERT_EQ(open(connection, "127.0.0.1", server.port()), NET_OK);
    EXPECT_FALSE(readable(connection.wake));
    char buffer[16];
    EXPECT_EQ(connectionReceive(connection, buffer, sizeof buffer), 4);

    connectionAbort(connection);
    EXPECT_TRUE(readable(connection.wake));
    errno = 0;
    EXPECT_EQ(connectionReceive(connection, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, ECONNABORTED);
    connectionClose(connection);

    // The next item starts afresh: the abort of the last one is forgotten.
    server.add(stall);
    ASSERT_EQ(open(connection, "127.0.0.1", server.port()), NET_OK);
    EXPECT_FALSE(readable(connection.wake));
    EXPECT_EQ(connectionReceive(connection, buffer, sizeof buffer), 4);
    connectionClose(connection);
}

// The receive time-out ends a silent server's item as a time-out, not as an
// operation that would block.
TEST(Connection, ReceiveTimeOutIsATimedOutConnection) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    ScriptedConnection silent;
    silent.end = ScriptEnd::Stall;
    silent.readRequest = false;
    server.add(silent);
    Connection connection;
    ASSERT_EQ(open(connection, "127.0.0.1", server.port()), NET_OK);
    timeval shortly{};
    shortly.tv_usec = 20000;
    ASSERT_EQ(setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &shortly, sizeof shortly), 0);
    char buffer[16];
    errno = 0;
    EXPECT_EQ(connectionReceive(connection, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_STREQ(socketErrorText(), "Connection timed out");
    connectionClose(connection);
}

TEST(Connection, FailedOpenLeavesNothingToAbort) {
    Connection connection;
    EXPECT_EQ(open(connection, "no-such-host.invalid", 80), NET_UNKNOWN_HOST);
    EXPECT_FALSE(connectionIsOpen(connection));
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    const std::uint16_t port = server.port();
    server.stop();
    EXPECT_EQ(open(connection, "127.0.0.1", port), NET_SOCKET);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_FALSE(connectionIsOpen(connection));
    connectionAbort(connection); // nothing in hand: nothing happens
    EXPECT_FALSE(connection.aborted);
    EXPECT_FALSE(readable(connection.wake));
}

} // namespace
