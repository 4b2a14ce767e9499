#include "net/connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The IPv4 address of `name`, or INADDR_NONE.
in_addr_t resolveName(const char* name) {
    // A dotted address needs no look-up, and every item of a job pays for one.
    in_addr numeric{};
    if (inet_pton(AF_INET, name, &numeric) == 1) {
        return numeric.s_addr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    in_addr_t address = INADDR_NONE;
    if (getaddrinfo(name, nullptr, &hints, &found) == 0 && found != nullptr) {
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    } else {
        address = inet_addr(name);
    }
    if (found != nullptr) {
        freeaddrinfo(found);
    }
    return address;
}

// The send and receive time-outs end a blocked call with EAGAIN, which
// says nothing to the user: the connection has timed out.
int timeoutAsTimedOut(int error) {
    return error == EAGAIN || error == EWOULDBLOCK ? ETIMEDOUT : error;
}

// Closes the connection after a failed open without losing the reason.
ConnectFailure failOpen(Connection& connection, ConnectFailure failure) {
    const int error = errno;
    connectionClose(connection);
    errno = error;
    return failure;
}

long receiveFromConnection(void* context, char* dest, std::size_t size) {
    return connectionReceive(*static_cast<Connection*>(context), dest, size);
}

} // namespace

Connection::~Connection() {
    if (fd != -1) {
        close(fd);
    }
    if (wake != -1) {
        close(wake);
    }
}

ConnectFailure connectionOpen(Connection& connection, const char* host, std::uint16_t port,
                              int timeoutSeconds) {
    {
        std::lock_guard guard(connection.lock);
        if (connection.wake == -1) {
            connection.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        }
        // An abort of the last item may have left its wake-up behind.
        std::uint64_t pending = 0;
        while (connection.wake != -1 && read(connection.wake, &pending, sizeof pending) > 0) {
        }
        connection.aborted = false;
        connection.active = true;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        return failOpen(connection, CONNECT_NO_SOCKET);
    }
    // Stored before connect, so that an abort can end a connect that hangs.
    {
        std::lock_guard guard(connection.lock);
        connection.fd = fd;
    }
    timeval timeout{};
    timeout.tv_sec = timeoutSeconds;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    const in_addr_t address = resolveName(host);
    if (address == INADDR_NONE) {
        return failOpen(connection, CONNECT_UNKNOWN_HOST);
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    target.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        return failOpen(connection, CONNECT_REFUSED);
    }
    return CONNECT_OK;
}

int connectionSend(Connection& connection, const char* data, std::size_t size) {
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

long connectionReceive(Connection& connection, char* dest, std::size_t size) {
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

ByteSource connectionSource(Connection& connection) {
    return ByteSource{receiveFromConnection, &connection};
}

void connectionAbort(Connection& connection) {
    std::lock_guard guard(connection.lock);
    if (!connection.active) {
        return;
    }
    connection.aborted = true;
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
    pollfd ready{connection.fd, POLLIN, 0};
    return poll(&ready, 1, 0) > 0 && ready.revents != 0;
}
