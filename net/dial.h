// TCP connections to a host's addresses, IPv6 and IPv4, tried the staggered
// way: the next address gets its attempt after DIAL_STAGGER_MS without waiting
// for the first to time out, and the address that worked for a host is tried
// first the next time, so a network with broken IPv6 does not stall every item.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/failure.h"
#include "net/resolve.h"
#include "net/wait.h"

constexpr int DIAL_STAGGER_MS = 250;

// Owned by a job: per host, the address that connected last.
struct DialMemory {
    struct Known {
        std::string host;
        NetAddress address;
    };
    std::mutex lock;
    std::vector<Known> known;
    ResolverParking parking;
};

struct DialResult {
    NetAddress address; // the one that connected
    int attempts = 0;   // connects started, the successful one included
};

// Resolves `host` and connects to `port`, the two together within
// `timeoutSeconds` (<= 0: no limit). Returns a blocking socket whose SO_RCVTIMEO and SO_SNDTIMEO
// are `timeoutSeconds`, or -1 with NET_UNKNOWN_HOST, NET_SOCKET (the errno of the last attempt that
// failed, ETIMEDOUT when time ran out) or NET_ABORTED.
int dialHost(DialMemory& memory, const std::string& host, std::uint16_t port, int timeoutSeconds,
             const NetAbort& abort, DialResult& result, NetFailure& failure);

// The order of the attempts: the address that connected last for `host`
// first, then the two families taking turns, each in the resolver's order.
void dialOrder(DialMemory& memory, const std::string& host, std::vector<NetAddress>& addresses);

// The same as dialHost for addresses already known for `host`.
int dialAddresses(DialMemory& memory, const std::string& host, std::vector<NetAddress> addresses,
                  int timeoutSeconds, const NetAbort& abort, DialResult& result,
                  NetFailure& failure);
