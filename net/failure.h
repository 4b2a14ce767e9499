// Why a call of the transports failed. Nothing in net/ logs: the caller turns
// this into its one log line, naming the server.
#pragma once

#include <string>

enum NetFailureKind {
    NET_OK = 0,
    NET_UNKNOWN_HOST, // the name gave no address
    NET_SOCKET,       // `error` holds the errno; ETIMEDOUT for every time-out
    NET_TLS,          // `reason` says what the TLS layer refused
    NET_PROXY,        // `reason` names what the proxy answered
    NET_ABORTED,      // Stop or Skip broke in
};

struct NetFailure {
    NetFailureKind kind = NET_OK;
    int error = 0;
    std::string reason;
};

inline int netFail(NetFailure& failure, NetFailureKind kind, int error, std::string reason = {}) {
    failure.kind = kind;
    failure.error = error;
    failure.reason = std::move(reason);
    return -1;
}
