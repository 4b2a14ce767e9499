// TLS 1.2 and 1.3 over a connected socket. A context per job holds the trust
// settings and the sessions to resume, per server; a session per connection
// does the handshake, sends and receives. The socket stays the caller's: the
// session never closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

#include "net/failure.h"
#include "net/wait.h"

struct TlsConfig {
    bool verify = true;
    std::optional<std::string> caFile; // trusted besides the system's store
};

struct TlsContext;
struct TlsSession;

// None when the CA file cannot be used (`failure` says why).
TlsContext* tlsContextNew(const TlsConfig& config, NetFailure& failure);
void tlsContextFree(TlsContext* context);

struct TlsHandshakeInfo {
    // Verification is off and the certificate would have failed it (`reason`
    // says how); set only for the first such connection to a server in this
    // context, so that the caller warns once per server and job.
    bool warnUnverified = false;
    std::string reason;
    bool resumed = false;
    std::string version; // "TLSv1.3"
};

// Handshake on `fd` with `host` (a name, sent as SNI, or an address literal,
// checked as an address) and `port` (which keys the session cache). The waits
// keep to the socket's SO_RCVTIMEO and watch `abort`. Failures: NET_SOCKET
// (ETIMEDOUT, or the socket's error), NET_TLS with the reason in words, or
// NET_ABORTED. The socket is blocking again when this returns.
TlsSession* tlsConnect(TlsContext* context, int fd, const std::string& host, std::uint16_t port,
                       const NetAbort& abort, TlsHandshakeInfo& info, NetFailure& failure);

// Sends all of `data`; 0, or -1 with NET_SOCKET (ETIMEDOUT when SO_SNDTIMEO ran
// out) or NET_TLS.
int tlsSend(TlsSession* session, const char* data, std::size_t size, NetFailure& failure);

// Up to `size` bytes; 0 at the end of data, -1 with NET_SOCKET (ETIMEDOUT when
// SO_RCVTIMEO ran out) or NET_TLS. A peer that closes without close_notify
// also gives 0, the way a plain connection ends (the framing above decides
// whether the body is complete), and tlsTruncated tells it apart. So does a
// socket that Stop or Skip shut down: the caller knows that by its abort flag.
ssize_t tlsReceive(TlsSession* session, char* buffer, std::size_t size, NetFailure& failure);
bool tlsTruncated(const TlsSession* session);
// Whether decrypted bytes wait in the session that no receive has taken: the
// socket below shows nothing of them.
bool tlsPending(const TlsSession* session);

// Sends close_notify without waiting for the peer's; a failure changes nothing.
void tlsShutdown(TlsSession* session);
void tlsFree(TlsSession* session);
