/*
 * Gives the transport tests peers and events with known timing: a socket that leaves its peers
 * without a connection or without data, an abort fired from another thread, and a look-up that
 * takes a set time. A listener finds its port at construction, and address() rebuilds the peer's
 * address from it. The slow look-ups share one process-wide state under a lock; a SlowResolver
 * sets the delay when it is made and releases the waiting look-ups when it goes.
 */
#include "tests/support/net_peers.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

NetAddress testAddress(const std::string& host, std::uint16_t port) {
    NetAddress address;
    if (host.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr);
        address.length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &v4->sin_addr);
        address.length = sizeof *v4;
    }
    return address;
}

SilentListener::SilentListener(const std::string& host, bool blackHole, std::uint16_t port)
    : host_(host) {
    NetAddress address = testAddress(host, port);
    fd_ = socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    const int one = 1;
    if (address.storage.ss_family == AF_INET6)
        setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // getsockname overwrites the address with the bound one, so for port 0 it now holds the port
    // the kernel picked, which the filler's connect needs too.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address.storage), address.length) != 0 ||
        listen(fd_, blackHole ? 0 : 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(address.storage.ss_family == AF_INET6
                      ? reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port);
    if (!blackHole)
        return;
    // A backlog of 0 holds one connection; once it waits there, the kernel
    // drops every further SYN.
    filler_ = socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(filler_, reinterpret_cast<sockaddr*>(&address.storage), address.length);
    // The connect on a non-blocking socket is still under way here; POLLOUT tells that it has
    // settled. After 5 seconds without it fd_ goes back to -1, so that ok() is false.
    pollfd wait{filler_, POLLOUT, 0};
    if (poll(&wait, 1, 5000) != 1) {
        close(fd_);
        fd_ = -1;
    }
}

SilentListener::~SilentListener() {
    if (filler_ >= 0)
        close(filler_);
    if (fd_ >= 0)
        close(fd_);
}

NetAddress SilentListener::address() const {
    return testAddress(host_, port_);
}

TestAbort::TestAbort() : wakeFd_(eventfd(0, EFD_CLOEXEC)) {}

TestAbort::~TestAbort() {
    // Joined before the eventfd is closed, because the thread's fire() writes to it.
    if (thread_.joinable())
        thread_.join();
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

void TestAbort::fire() {
    // Set before the write, so that a thread woken by the eventfd already finds the flag at 1.
    flag_ = 1;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
}

void TestAbort::fireAfter(int ms) {
    // One call per object: assigning over a thread that is still joinable ends the process.
    thread_ = std::thread([this, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        fire();
    });
}

bool haveIpv6Loopback() {
    SilentListener probe("::1", false);
    return probe.ok();
}

namespace {

// Outlives every look-up thread, which may still wait here after its test.
struct SlowResolverState {
    std::mutex lock;
    std::condition_variable released;
    std::chrono::milliseconds delay{0};
    unsigned generation = 0; // a new one for each SlowResolver that goes
};

SlowResolverState& slowResolver() {
    static auto* state = new SlowResolverState();
    return *state;
}

} // namespace

SlowResolver::SlowResolver(std::chrono::milliseconds delay) {
    std::lock_guard guard(slowResolver().lock);
    slowResolver().delay = delay;
}

SlowResolver::~SlowResolver() {
    SlowResolverState& state = slowResolver();
    {
        std::lock_guard guard(state.lock);
        ++state.generation;
    }
    state.released.notify_all();
}

int SlowResolver::lookUp(const char*, const char* service, const addrinfo* hints,
                         addrinfo** result) {
    SlowResolverState& state = slowResolver();
    {
        std::unique_lock guard(state.lock);
        const unsigned generation = state.generation;
        // Ends at the delay or at a change of generation: a look-up that noted 0 leaves once a
        // destructor makes it 1, while one begun later notes 1 and waits anew.
        state.released.wait_for(guard, state.delay, [&] { return state.generation != generation; });
    }
    // A real getaddrinfo result, so freeaddrinfo can release it.
    return getaddrinfo("127.0.0.1", service, hints, result);
}
