#include "net/resolve.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <system_error>
#include <thread>

// One name look-up on a thread of its own, which signals `done` when it has
// its answer; the thread is joined before the record goes.
struct Lookup {
    Lookup() = default;
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;
    ~Lookup() {
        if (thread.joinable())
            thread.join();
        if (result != nullptr)
            freeaddrinfo(result);
        if (done >= 0)
            close(done);
    }
    std::string name;
    NameLookup lookUp = nullptr;
    int done = -1;
    int error = EAI_SYSTEM;
    addrinfo* result = nullptr;
    std::thread thread;
};

namespace {

void collect(const addrinfo* list, std::uint16_t port, std::vector<NetAddress>& out) {
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) {
            continue;
        }
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        NetAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        if (entry->ai_family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
        } else {
            reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
        }
        bool seen = false;
        for (const NetAddress& known : out) {
            seen = seen || sameAddress(known, address);
        }
        if (!seen) {
            out.push_back(address);
        }
    }
}

bool finished(const Lookup& lookup) {
    pollfd ready{lookup.done, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
}

void releaseFinished(ResolverParking& parking) {
    std::erase_if(parking.lookups,
                  [](const std::unique_ptr<Lookup>& lookup) { return finished(*lookup); });
}

// The resolver cannot be told to stop, so a look-up runs on a thread that
// an abort can leave behind; the thread is never detached.
bool startLookup(Lookup& lookup) {
    lookup.done = eventfd(0, EFD_CLOEXEC);
    if (lookup.done < 0)
        return false;
    try {
        lookup.thread = std::thread([&lookup] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            lookup.error = lookup.lookUp(lookup.name.c_str(), nullptr, &hints, &lookup.result);
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t written = write(lookup.done, &one, sizeof one);
        });
    } catch (const std::system_error&) {
        return false; // no thread to be had: as unknown as a name can be
    }
    return true;
}

} // namespace

ResolverParking::ResolverParking() = default;

// Each parked look-up's record joins its thread, waiting out the resolver's
// own time-out if need be.
ResolverParking::~ResolverParking() = default;

bool sameAddress(const NetAddress& a, const NetAddress& b) {
    return a.length == b.length && std::memcmp(&a.storage, &b.storage, a.length) == 0;
}

std::string netAddressText(const NetAddress& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.storage.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr, text,
                  sizeof text);
    } else if (address.storage.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr,
                  text, sizeof text);
    }
    return text;
}

int resolveHost(const std::string& host, std::uint16_t port, int timeoutMs, const NetAbort& abort,
                ResolverParking& parking, std::vector<NetAddress>& out, NetFailure& failure) {
    out.clear();
    releaseFinished(parking);
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* numeric = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &numeric) == 0) {
        collect(numeric, port, out);
        freeaddrinfo(numeric);
        return out.empty() ? netFail(failure, NET_UNKNOWN_HOST, 0) : 0;
    }

    auto lookup = std::make_unique<Lookup>();
    lookup->name = name;
    lookup->lookUp = parking.lookUp;
    if (name.empty() || !startLookup(*lookup)) {
        return netFail(failure, NET_UNKNOWN_HOST, 0);
    }
    if (const NetWaitResult waited = netWait(lookup->done, POLLIN, timeoutMs, abort);
        waited != NET_READY) {
        // Given up while the resolver is still at work: parked until done.
        parking.lookups.push_back(std::move(lookup));
        return waited == NET_TIMED_OUT ? netFail(failure, NET_SOCKET, ETIMEDOUT)
                                       : netFail(failure, NET_ABORTED, 0);
    }
    lookup->thread.join();
    if (lookup->error == 0) {
        collect(lookup->result, port, out);
    }
    return out.empty() ? netFail(failure, NET_UNKNOWN_HOST, 0) : 0;
}
