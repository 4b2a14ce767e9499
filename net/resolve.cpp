#include "net/resolve.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

struct Lookup {
    gaicb request{};
    addrinfo hints{};
    std::string name;
};

namespace {

// How often a look-up in progress looks at the abort flag: getaddrinfo_a
// cannot wait on the wake-up descriptor.
constexpr long ABORT_CHECK_NS = 50'000'000;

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

void releaseFinished(ResolverParking& parking) {
    std::erase_if(parking.lookups, [](const std::unique_ptr<Lookup>& lookup) {
        if (gai_error(&lookup->request) == EAI_INPROGRESS) {
            return false;
        }
        freeaddrinfo(lookup->request.ar_result);
        return true;
    });
}

// Waits for the look-up, or gives it up on an abort: cancelled when the
// resolver allows it, otherwise parked until it is done.
int awaitLookup(std::unique_ptr<Lookup>& lookup, const NetAbort& abort, ResolverParking& parking) {
    gaicb* list[] = {&lookup->request};
    const timespec slice{0, ABORT_CHECK_NS};
    while (gai_error(&lookup->request) == EAI_INPROGRESS) {
        if (netAborted(abort)) {
            if (gai_cancel(&lookup->request) == EAI_NOTCANCELED) {
                parking.lookups.push_back(std::move(lookup));
            } else {
                freeaddrinfo(lookup->request.ar_result);
                lookup.reset();
            }
            return -1;
        }
        gai_suspend(list, 1, &slice);
    }
    return 0;
}

} // namespace

ResolverParking::ResolverParking() = default;

ResolverParking::~ResolverParking() {
    for (const std::unique_ptr<Lookup>& lookup : lookups) {
        gaicb* list[] = {&lookup->request};
        while (gai_error(&lookup->request) == EAI_INPROGRESS) {
            gai_suspend(list, 1, nullptr);
        }
        freeaddrinfo(lookup->request.ar_result);
    }
}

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

int resolveHost(const std::string& host, std::uint16_t port, const NetAbort& abort,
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
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->request.ar_name = lookup->name.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[] = {&lookup->request};
    if (name.empty() || getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        return netFail(failure, NET_UNKNOWN_HOST, 0);
    }
    if (awaitLookup(lookup, abort, parking) != 0) {
        return netFail(failure, NET_ABORTED, 0);
    }
    if (gai_error(&lookup->request) == 0) {
        collect(lookup->request.ar_result, port, out);
    }
    freeaddrinfo(lookup->request.ar_result);
    return out.empty() ? netFail(failure, NET_UNKNOWN_HOST, 0) : 0;
}
