// Name look-up for both address families, which Stop can break into.
#pragma once

#include <cstdint>
#include <memory>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "net/failure.h"
#include "net/wait.h"

struct NetAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

bool sameAddress(const NetAddress& a, const NetAddress& b);
// "127.0.0.1", "::1": for log lines.
std::string netAddressText(const NetAddress& address);

struct Lookup;

// Asks the resolver, as getaddrinfo does.
using NameLookup = int (*)(const char* name, const char* service, const addrinfo* hints,
                           addrinfo** result);

// Look-ups that an abort or a time-out gave up while the resolver was still at
// work on them. They are released once done: at the next look-up, and at the
// latest when the record goes, which waits for the resolver's own time-out if
// need be.
struct ResolverParking {
    ResolverParking();
    ~ResolverParking();
    ResolverParking(const ResolverParking&) = delete;
    ResolverParking& operator=(const ResolverParking&) = delete;
    std::vector<std::unique_ptr<Lookup>> lookups;
    // What the look-ups ask; a test puts a resolver here that keeps it waiting.
    NameLookup lookUp = getaddrinfo;
};

// The addresses of `host` (a name, a dotted IPv4 address, or an IPv6 address
// with or without brackets) with `port`, in the resolver's order of preference.
// A literal address needs no look-up; a name's look-up is given up after
// `timeoutMs` (< 0: no limit). 0 on success; -1 with NET_UNKNOWN_HOST,
// NET_SOCKET with ETIMEDOUT, or NET_ABORTED.
int resolveHost(const std::string& host, std::uint16_t port, int timeoutMs, const NetAbort& abort,
                ResolverParking& parking, std::vector<NetAddress>& out, NetFailure& failure);
