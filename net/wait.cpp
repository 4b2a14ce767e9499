/*
 * Waits on a socket with poll so that an abort can end the wait early, and reads or switches the
 * socket settings such waits depend on. netWait tells the outcomes apart, and netAwait turns them
 * into a NetFailure for protocol steps.
 */
#include "net/wait.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

bool netAborted(const NetAbort& abort) {
    return abort.flag != nullptr && abort.flag->load() != 0;
}

NetWaitResult netWait(int fd, short events, int timeoutMs, const NetAbort& abort) {
    pollfd fds[2] = {{fd, events, 0}, {abort.wakeFd, POLLIN, 0}};
    // Without a wake-up descriptor poll sees the socket alone, and the flag is noticed only before
    // each poll.
    const nfds_t count = abort.wakeFd >= 0 ? 2 : 1;
    for (;;) {
        if (netAborted(abort)) {
            return NET_WAIT_ABORTED;
        }
        const int ready = poll(fds, count, timeoutMs);
        // A signal starts the wait again with the full time-out, after another look at the flag.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return NET_WAIT_FAILED;
        }
        if (ready == 0) {
            return NET_TIMED_OUT;
        }
        // The eventfd stays readable once signalled, so a wake-up counts as
        // the abort even if the flag is not visible yet.
        if (count == 2 && fds[1].revents != 0) {
            return NET_WAIT_ABORTED;
        }
        if (fds[0].revents != 0) {
            return NET_READY;
        }
    }
}

int netAwait(int fd, short events, int timeoutMs, const NetAbort& abort, NetFailure& failure) {
    switch (netWait(fd, events, timeoutMs, abort)) {
    case NET_READY:
        return 0;
    case NET_TIMED_OUT:
        return netFail(failure, NET_SOCKET, ETIMEDOUT);
    case NET_WAIT_ABORTED:
        return netFail(failure, NET_ABORTED, 0);
    case NET_WAIT_FAILED:
        break;
    }
    // Reached only for a failed poll, whose errno is still in place.
    return netFail(failure, NET_SOCKET, errno);
}

int netReceiveTimeoutMs(int fd) {
    timeval timeout{};
    socklen_t length = sizeof timeout;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, &length) != 0) {
        return -1;
    }
    const long long ms = timeout.tv_sec * 1000LL + timeout.tv_usec / 1000;
    // 2 s and 500000 us give 2500. No time-out reads as zero and must become -1, since poll would
    // return at once on 0.
    return ms > 0 ? static_cast<int>(ms) : -1;
}

int netSetNonBlocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return -1;
    }
    return fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0 ? 0 : -1;
}
