#include "net/dial.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The remembered address first, then the families taking turns, starting with
// the family the resolver put first.
void orderAddresses(DialMemory& memory, const std::string& host,
                    std::vector<NetAddress>& addresses) {
    {
        std::lock_guard<std::mutex> guard(memory.lock);
        for (const DialMemory::Known& known : memory.known) {
            if (known.host != host) {
                continue;
            }
            auto found = std::find_if(addresses.begin(), addresses.end(), [&](const NetAddress& a) {
                return sameAddress(a, known.address);
            });
            if (found != addresses.end()) {
                std::rotate(addresses.begin(), found, found + 1);
            }
        }
    }
    if (addresses.size() < 3) {
        return;
    }
    std::vector<NetAddress> first;
    std::vector<NetAddress> other;
    const sa_family_t leading = addresses[1].storage.ss_family;
    for (std::size_t i = 1; i < addresses.size(); ++i) {
        (addresses[i].storage.ss_family == leading ? first : other).push_back(addresses[i]);
    }
    std::vector<NetAddress> ordered{addresses[0]};
    for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
        if (i < first.size()) {
            ordered.push_back(first[i]);
        }
        if (i < other.size()) {
            ordered.push_back(other[i]);
        }
    }
    addresses = std::move(ordered);
}

void remember(DialMemory& memory, const std::string& host, const NetAddress& address) {
    std::lock_guard<std::mutex> guard(memory.lock);
    for (DialMemory::Known& known : memory.known) {
        if (known.host == host) {
            known.address = address;
            return;
        }
    }
    memory.known.push_back({host, address});
}

// A non-blocking connect under way; fd -1 when it failed at once (`error`).
int startConnect(const NetAddress& address, int& error) {
    const int fd =
        socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0 ||
        errno == EINPROGRESS) {
        return fd;
    }
    error = errno;
    close(fd);
    return -1;
}

int connectError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

int finishSocket(int fd, int timeoutSeconds, int& error) {
    timeval timeout{};
    timeout.tv_sec = timeoutSeconds > 0 ? timeoutSeconds : 0;
    if (netSetNonBlocking(fd, false) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
        error = errno;
        close(fd);
        return -1;
    }
    return fd;
}

struct Attempt {
    int fd;
    std::size_t index;
};

} // namespace

int dialHost(DialMemory& memory, const std::string& host, std::uint16_t port, int timeoutSeconds,
             const NetAbort& abort, DialResult& result, NetFailure& failure) {
    std::vector<NetAddress> addresses;
    if (resolveHost(host, port, abort, memory.parking, addresses, failure) != 0) {
        return -1;
    }
    return dialAddresses(memory, host, std::move(addresses), timeoutSeconds, abort, result,
                         failure);
}

int dialAddresses(DialMemory& memory, const std::string& host, std::vector<NetAddress> addresses,
                  int timeoutSeconds, const NetAbort& abort, DialResult& result,
                  NetFailure& failure) {
    result = DialResult{};
    if (addresses.empty()) {
        return netFail(failure, NET_UNKNOWN_HOST, 0);
    }
    orderAddresses(memory, host, addresses);
    const Clock::time_point start = Clock::now();
    const bool limited = timeoutSeconds > 0;
    const Clock::time_point deadline = start + std::chrono::seconds(timeoutSeconds);
    std::vector<Attempt> pending;
    std::size_t next = 0;
    Clock::time_point nextStart = start;
    int lastError = ETIMEDOUT;
    int connected = -1;
    std::size_t connectedIndex = 0;

    auto closeAll = [&pending]() {
        for (const Attempt& attempt : pending) {
            close(attempt.fd);
        }
        pending.clear();
    };

    while (connected < 0) {
        if (netAborted(abort)) {
            closeAll();
            return netFail(failure, NET_ABORTED, 0);
        }
        const Clock::time_point now = Clock::now();
        if (limited && now >= deadline) {
            closeAll();
            return netFail(failure, NET_SOCKET, ETIMEDOUT);
        }
        // A failed attempt lets the next one start at once.
        if (next < addresses.size() && (now >= nextStart || pending.empty())) {
            int error = 0;
            const int fd = startConnect(addresses[next], error);
            ++result.attempts;
            if (fd >= 0) {
                pending.push_back({fd, next});
            } else {
                lastError = error;
            }
            ++next;
            nextStart = Clock::now() + std::chrono::milliseconds(DIAL_STAGGER_MS);
            continue;
        }
        if (pending.empty()) {
            return netFail(failure, NET_SOCKET, lastError);
        }

        Clock::time_point wakeAt = limited ? deadline : Clock::time_point::max();
        if (next < addresses.size()) {
            wakeAt = std::min(wakeAt, nextStart);
        }
        int waitMs = -1;
        if (wakeAt != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now);
            waitMs = static_cast<int>(std::max<long long>(left.count(), 0));
        }
        std::vector<pollfd> fds;
        for (const Attempt& attempt : pending) {
            fds.push_back({attempt.fd, POLLOUT, 0});
        }
        if (abort.wakeFd >= 0) {
            fds.push_back({abort.wakeFd, POLLIN, 0});
        }
        const int ready = poll(fds.data(), fds.size(), waitMs);
        if (ready < 0 && errno != EINTR) {
            lastError = errno;
            closeAll();
            return netFail(failure, NET_SOCKET, lastError);
        }
        if (abort.wakeFd >= 0 && fds.back().revents != 0) {
            closeAll();
            return netFail(failure, NET_ABORTED, 0);
        }
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (ready <= 0 || fds[i].revents == 0) {
                continue;
            }
            const int error = connectError(pending[i].fd);
            if (error == 0 && connected < 0) {
                connected = pending[i].fd;
                connectedIndex = pending[i].index;
                pending[i].fd = -1;
            } else if (error != 0) {
                lastError = error;
                close(pending[i].fd);
                pending[i].fd = -1;
                // The next address need not wait out the stagger.
                nextStart = Clock::now();
            }
        }
        std::erase_if(pending, [](const Attempt& attempt) { return attempt.fd < 0; });
    }
    closeAll();
    int error = 0;
    if (finishSocket(connected, timeoutSeconds, error) < 0) {
        return netFail(failure, NET_SOCKET, error);
    }
    result.address = addresses[connectedIndex];
    remember(memory, host, result.address);
    return connected;
}
