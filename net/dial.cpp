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

// Overwrites the host's entry instead of adding a second one, so dialOrder finds one address per
// host spelling. The comparison is by exact bytes.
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
    // A connect that succeeds at once is treated like one under way: poll reports the socket
    // writable and SO_ERROR reads 0, so wait needs no second path.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0 ||
        errno == EINPROGRESS) {
        return fd;
    }
    // Saved before close, which may change errno.
    error = errno;
    close(fd);
    return -1;
}

// Ask only after poll has reported the socket: a connect still under way would read 0 as well,
// just like a finished one.
int connectError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

// Takes over the descriptor: on failure it is closed here and `error` holds the reason.
int finishSocket(int fd, int timeoutSeconds, int& error) {
    timeval timeout{};
    // A zero timeval means no time-out to the kernel, which is what a `timeoutSeconds` of 0 or
    // less asks for.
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
    // Position in Race::addresses, by which dialAddresses names the winner.
    std::size_t index;
};

// The connects under way for one dial, in the order they were started.
struct Race {
    Race(const std::vector<NetAddress>& all, const NetAbort& stop) : addresses(all), abort(stop) {}
    Race(const Race&) = delete;
    Race& operator=(const Race&) = delete;

    const std::vector<NetAddress>& addresses;
    const NetAbort& abort;
    std::vector<Attempt> pending;
    std::size_t next = 0;
    Clock::time_point nextStart = Clock::now();
    // Replaced by the errno of each connect that fails; reported once all addresses are used up.
    int lastError = ETIMEDOUT;
    int attempts = 0;

    // Covers every way out of the dial. The winner is safe from this because wait has already
    // taken it out of `pending`.
    ~Race() {
        for (const Attempt& attempt : pending) {
            close(attempt.fd);
        }
    }

    // The next address gets its turn once the stagger is over, or at once
    // when nothing else is under way.
    bool startDue(Clock::time_point now) const {
        return next < addresses.size() && (now >= nextStart || pending.empty());
    }

    void startNext() {
        int error = 0;
        const int fd = startConnect(addresses[next], error);
        ++attempts;
        if (fd >= 0) {
            pending.push_back({fd, next});
        } else {
            lastError = error;
        }
        ++next;
        // Three addresses that stay silent start at about 0, 250 and 500 ms. If this connect
        // failed at once and no other is pending, startDue ignores the stagger.
        nextStart = Clock::now() + std::chrono::milliseconds(DIAL_STAGGER_MS);
    }

    // Waits until `wakeAt` at the latest for a connect to finish. The
    // connected socket (taken out of the race) or -1; NET_ABORTED or a poll
    // failure in `failure`.
    int wait(Clock::time_point wakeAt, std::size_t& index, NetFailure& failure) {
        int waitMs = -1;
        if (wakeAt != Clock::time_point::max()) {
            // Rounded up, because 0.4 ms cut to 0 would make poll return at once and the caller
            // spin. The floor of 0 matters too: a negative value would wait for ever.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - Clock::now());
            waitMs = static_cast<int>(std::max<long long>(left.count(), 0));
        }
        std::vector<pollfd> fds;
        // fds[i] belongs to pending[i] and the wake descriptor comes last; the code below relies
        // on both.
        for (const Attempt& attempt : pending) {
            fds.push_back({attempt.fd, POLLOUT, 0});
        }
        if (abort.wakeFd >= 0) {
            fds.push_back({abort.wakeFd, POLLIN, 0});
        }
        const int ready = poll(fds.data(), fds.size(), waitMs);
        // After EINTR all revents are still 0 and the loop below is skipped, so -1 goes back with
        // `failure` untouched and the caller simply goes round again.
        if (ready < 0 && errno != EINTR) {
            return netFail(failure, NET_SOCKET, errno);
        }
        if (abort.wakeFd >= 0 && fds.back().revents != 0) {
            return netFail(failure, NET_ABORTED, 0);
        }
        int connected = -1;
        for (std::size_t i = 0; ready > 0 && i < pending.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const int error = connectError(pending[i].fd);
            // If two connects finish in the same poll, the one started first wins; the other
            // matches neither branch, stays pending and is closed by the destructor.
            if (error == 0 && connected < 0) {
                connected = pending[i].fd;
                index = pending[i].index;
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
        return connected;
    }
};

} // namespace

// With 6a, 6b, 4a, 4b from the resolver and 4b remembered, the rotation gives 4b, 6a, 6b, 4a, and
// taking turns then gives 4b, 6a, 4a, 6b.
void dialOrder(DialMemory& memory, const std::string& host, std::vector<NetAddress>& addresses) {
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
    // With one address behind the leader there is nothing to interleave.
    if (addresses.size() < 3) {
        return;
    }
    std::vector<NetAddress> same;
    std::vector<NetAddress> other;
    const sa_family_t leading = addresses[0].storage.ss_family;
    for (std::size_t i = 1; i < addresses.size(); ++i) {
        (addresses[i].storage.ss_family == leading ? same : other).push_back(addresses[i]);
    }
    std::vector<NetAddress> ordered{addresses[0]};
    for (std::size_t i = 0; i < std::max(same.size(), other.size()); ++i) {
        if (i < other.size()) {
            ordered.push_back(other[i]);
        }
        if (i < same.size()) {
            ordered.push_back(same[i]);
        }
    }
    addresses = std::move(ordered);
}

namespace {

// The dial of dialAddresses with its deadline already set: a look-up may have
// used some of the time.
int dialUntil(DialMemory& memory, const std::string& host, std::vector<NetAddress> addresses,
              Clock::time_point deadline, int timeoutSeconds, const NetAbort& abort,
              DialResult& result, NetFailure& failure) {
    result = DialResult{};
    if (addresses.empty()) {
        return netFail(failure, NET_UNKNOWN_HOST, 0);
    }
    dialOrder(memory, host, addresses);
    const bool limited = timeoutSeconds > 0;
    Race race(addresses, abort);
    int connected = -1;
    std::size_t index = 0;
    failure = NetFailure{};
    while (connected < 0 && failure.kind == NET_OK) {
        const Clock::time_point now = Clock::now();
        if (netAborted(abort)) {
            netFail(failure, NET_ABORTED, 0);
        } else if (limited && now >= deadline) {
            netFail(failure, NET_SOCKET, ETIMEDOUT);
        } else if (race.startDue(now)) {
            race.startNext();
        } else if (race.pending.empty()) {
            netFail(failure, NET_SOCKET, race.lastError);
        } else {
            Clock::time_point wakeAt = limited ? deadline : Clock::time_point::max();
            if (race.next < addresses.size()) {
                wakeAt = std::min(wakeAt, race.nextStart);
            }
            connected = race.wait(wakeAt, index, failure);
        }
    }
    result.attempts = race.attempts;
    if (connected < 0) {
        return -1;
    }
    int error = 0;
    if (finishSocket(connected, timeoutSeconds, error) < 0) {
        return netFail(failure, NET_SOCKET, error);
    }
    result.address = addresses[index];
    remember(memory, host, result.address);
    return connected;
}

} // namespace

// The look-up and the connect share the one time-out: a resolver that does
// not answer must not leave the connect its whole time on top.
int dialHost(DialMemory& memory, const std::string& host, std::uint16_t port, int timeoutSeconds,
             const NetAbort& abort, DialResult& result, NetFailure& failure) {
    result = DialResult{};
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    const int lookupMs = timeoutSeconds > 0 ? timeoutSeconds * 1000 : -1;
    std::vector<NetAddress> addresses;
    if (resolveHost(host, port, lookupMs, abort, memory.parking, addresses, failure) != 0) {
        return -1;
    }
    return dialUntil(memory, host, std::move(addresses), deadline, timeoutSeconds, abort, result,
                     failure);
}

int dialAddresses(DialMemory& memory, const std::string& host, std::vector<NetAddress> addresses,
                  int timeoutSeconds, const NetAbort& abort, DialResult& result,
                  NetFailure& failure) {
    return dialUntil(memory, host, std::move(addresses),
                     Clock::now() + std::chrono::seconds(timeoutSeconds), timeoutSeconds, abort,
                     result, failure);
}
