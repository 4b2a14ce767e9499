#include "net/connection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "net/tunnel.h"

namespace {

NetAbort abortOf(const Connection& connection) {
    return NetAbort{&connection.aborted, connection.wake};
}

// A failed step closes what is open, so that the caller has only the failure
// to report.
int failStep(Connection& connection) {
    connectionClose(connection, true);
    return -1;
}

// errno for a failure of the socket below or of the TLS layer.
int failTransfer(Connection& connection, const NetFailure& failure) {
    if (connection.aborted) {
        errno = ECONNABORTED;
    } else if (failure.kind == NET_TLS) {
        connection.tlsReason = failure.reason;
        errno = EPROTO;
    } else {
        errno = failure.error;
    }
    return -1;
}

// The send and receive time-outs end a blocked call with EAGAIN, which
// says nothing to the user: the connection has timed out.
int timeoutAsTimedOut(int error) {
    return error == EAGAIN || error == EWOULDBLOCK ? ETIMEDOUT : error;
}

long receivePlain(Connection& connection, char* dest, std::size_t size) {
    for (;;) {
        const ssize_t result = recv(connection.fd, dest, size, 0);
        if (result > 0) {
            return result;
        }
        const int error = errno;
        // A receive blocked when an abort shut the connection down returns 0
        // on Linux, like a normal close by the peer: it has to fail instead.
        if (connection.aborted) {
            errno = ECONNABORTED;
            return -1;
        }
        if (result == 0) {
            return 0;
        }
        // The receive time-out makes signals interrupt the call even where
        // handlers ask for restarting.
        if (error != EINTR) {
            errno = timeoutAsTimedOut(error);
            return -1;
        }
    }
}

long receiveTls(Connection& connection, char* dest, std::size_t size) {
    NetFailure failure;
    const ssize_t result = tlsReceive(connection.tls, dest, size, failure);
    if (result > 0) {
        return result;
    }
    // Stop's shutdown looks like a peer that closed without close_notify.
    if (result == 0 && !connection.aborted) {
        return 0;
    }
    return failTransfer(connection, failure);
}

void setReceiveTimeout(int fd, int milliseconds) {
    timeval timeout{};
    if (milliseconds > 0) {
        timeout.tv_sec = milliseconds / 1000;
        timeout.tv_usec = (milliseconds % 1000) * 1000;
    }
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// Holds the next receive to what is left before the deadline; false when
// nothing is left.
bool keepToDeadline(Connection& connection) {
    if (!connection.receiveDeadline) {
        return true;
    }
    using namespace std::chrono;
    const auto left = ceil<milliseconds>(*connection.receiveDeadline - steady_clock::now()).count();
    if (left <= 0) {
        errno = ETIMEDOUT;
        return false;
    }
    const int limit = connection.timeoutMs > 0 && connection.timeoutMs < left
                          ? connection.timeoutMs
                          : static_cast<int>(std::min<long long>(left, INT_MAX));
    setReceiveTimeout(connection.fd, limit);
    return true;
}

long receiveFromConnection(void* context, char* dest, std::size_t size) {
    return connectionReceive(*static_cast<Connection*>(context), dest, size);
}

} // namespace

Connection::~Connection() {
    tlsFree(tls);
    if (fd != -1) {
        close(fd);
    }
    if (wake != -1) {
        close(wake);
    }
}

int connectionOpen(Connection& connection, DialMemory& memory, const std::string& host,
                   std::uint16_t port, int timeoutSeconds, NetFailure& failure) {
    // A connection kept for the next item (or one a side request such as a
    // robots.txt finds open) goes before a new one takes its place.
    if (connection.fd != -1 || connection.tls != nullptr)
        connectionClose(connection, true);
    {
        std::lock_guard guard(connection.lock);
        if (connection.wake == -1) {
            connection.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        }
        // An abort of the last item may have left its wake-up behind.
        std::uint64_t pending = 0;
        while (connection.wake != -1 && read(connection.wake, &pending, sizeof pending) > 0) {
        }
        connection.aborted = connection.stop != nullptr && connection.stop->load() != 0 ? 1 : 0;
        connection.active = true;
        connection.tlsReason.clear();
        connection.timeoutMs = timeoutSeconds > 0 ? timeoutSeconds * 1000 : -1;
        connection.receiveDeadline.reset();
    }
    DialResult dialled;
    const int fd =
        dialHost(memory, host, port, timeoutSeconds, abortOf(connection), dialled, failure);
    if (fd < 0) {
        return failStep(connection);
    }
    std::lock_guard guard(connection.lock);
    connection.fd = fd;
    // An abort that came after the connect but before the descriptor was
    // stored had nothing to shut down.
    if (connection.aborted) {
        shutdown(fd, SHUT_RDWR);
    }
    return 0;
}

int connectionTunnel(Connection& connection, const std::string& host, std::uint16_t port,
                     const std::string* basicToken, NetFailure& failure) {
    if (proxyTunnel(connection.fd, host, port, basicToken, abortOf(connection), failure) != 0) {
        return failStep(connection);
    }
    return 0;
}

int connectionStartTls(Connection& connection, TlsContext* context, const std::string& host,
                       std::uint16_t port, TlsHandshakeInfo& info, NetFailure& failure) {
    connection.tls =
        tlsConnect(context, connection.fd, host, port, abortOf(connection), info, failure);
    if (connection.tls == nullptr) {
        return failStep(connection);
    }
    return 0;
}

int connectionSend(Connection& connection, const char* data, std::size_t size) {
    if (connection.tls != nullptr) {
        NetFailure failure;
        if (tlsSend(connection.tls, data, size, failure) != 0) {
            return failTransfer(connection, failure);
        }
        return 0;
    }
    while (size > 0) {
        const ssize_t sent = send(connection.fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0) {
            errno = timeoutAsTimedOut(errno);
            return -1;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return 0;
}

void connectionSetReceiveDeadline(Connection& connection,
                                  std::optional<std::chrono::steady_clock::time_point> deadline) {
    const bool lowered = connection.receiveDeadline.has_value();
    connection.receiveDeadline = deadline;
    if (lowered && !deadline && connection.fd != -1) {
        setReceiveTimeout(connection.fd, connection.timeoutMs);
    }
}

long connectionReceive(Connection& connection, char* dest, std::size_t size) {
    if (!keepToDeadline(connection)) {
        return -1;
    }
    const long count = connection.tls != nullptr ? receiveTls(connection, dest, size)
                                                 : receivePlain(connection, dest, size);
    if (count > 0 && connection.tap.received != nullptr) {
        connection.tap.received(connection.tap.context, dest, static_cast<std::size_t>(count));
    }
    return count;
}

std::string connectionPeerAddress(const Connection& connection) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char text[INET6_ADDRSTRLEN] = "";
    if (connection.fd == -1 ||
        getpeername(connection.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    const void* bytes = nullptr;
    if (address.ss_family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
    } else if (address.ss_family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
    }
    if (bytes == nullptr || inet_ntop(address.ss_family, bytes, text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

ByteSource connectionSource(Connection& connection) {
    return ByteSource{receiveFromConnection, &connection};
}

void connectionAbort(Connection& connection) {
    std::lock_guard guard(connection.lock);
    if (!connection.active) {
        return;
    }
    connection.aborted = 1;
    if (connection.fd != -1) {
        shutdown(connection.fd, SHUT_RDWR);
    }
    const std::uint64_t one = 1;
    // A write can only fail when the counter is full, and so signalled already.
    while (connection.wake != -1 && write(connection.wake, &one, sizeof one) < 0 &&
           errno == EINTR) {
    }
}

void connectionClose(Connection& connection, bool abortive) {
    // Outside the lock: close_notify is a send, and an abort must never wait
    // for the worker.
    if (connection.tls != nullptr) {
        if (!abortive && !connection.aborted) {
            tlsShutdown(connection.tls);
        }
        tlsFree(connection.tls);
        connection.tls = nullptr;
    }
    std::lock_guard guard(connection.lock);
    if (connection.fd != -1) {
        if (abortive) {
            linger reset{1, 0};
            setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        close(connection.fd);
        connection.fd = -1;
    }
    connection.active = false;
}

bool connectionIsOpen(const Connection& connection) {
    return connection.fd != -1;
}

bool connectionHasInput(const Connection& connection) {
    if (connection.fd == -1) {
        return false;
    }
    if (connection.tls != nullptr && tlsPending(connection.tls)) {
        return true;
    }
    pollfd ready{connection.fd, POLLIN, 0};
    return poll(&ready, 1, 0) > 0 && ready.revents != 0;
}
