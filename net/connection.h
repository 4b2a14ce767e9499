// The connection of one item: its socket (and, once it speaks TLS, its
// session) seen from above as one byte stream. Only these functions store or
// clear the descriptor, so that an abort from another thread can never reach
// a descriptor number that has been closed and handed out again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "net/bytesource.h"
#include "net/dial.h"
#include "net/failure.h"
#include "net/tls.h"

struct Connection {
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Held while the descriptor is stored, cleared or shut down by an abort.
    std::mutex lock;
    int fd = -1;
    TlsSession* tls = nullptr; // none: plain TCP; touched by the worker only
    // From the start of an open to the close: what an abort applies to.
    bool active = false;
    // An abort has come for the connection in hand; its waits and receives fail.
    std::atomic<int> aborted = 0;
    // Signalled by an abort, so that a wait in a look-up or connect can wake.
    int wake = -1;
    // The job's Stop flag, when it has one: an open that starts after Stop
    // has set it (and so after Stop's abort found nothing in hand) fails at once.
    const std::atomic<int>* stop = nullptr;
    // The words of the TLS layer for the last send or receive that it failed
    // (errno is EPROTO then); empty otherwise.
    std::string tlsReason;
    // What every wait keeps to, in milliseconds (-1: no limit), as the open set it.
    int timeoutMs = -1;
    // While set, receives fail with ETIMEDOUT once it has passed, however
    // often bytes come: the time-out alone counts idle time, and a header
    // dripped a byte at a time would hold its item for ever. Worker only.
    std::optional<std::chrono::steady_clock::time_point> receiveDeadline;
    // While set, every byte received is handed to it too, as it came: what a
    // recorder of the exchange keeps. Worker only.
    struct Tap {
        void (*received)(void* context, const char* data, std::size_t size) = nullptr;
        void* context = nullptr;
    } tap;
};

// Resolves `host` (a name, or an address literal that needs no look-up) and
// connects to `port` the staggered way over both families, remembering in
// `memory` what worked. The look-up and the connect together, and later every
// send, receive and TLS handshake wait, are limited to `timeoutSeconds`. 0; or -1 with `failure`
// (NET_UNKNOWN_HOST, NET_SOCKET with the errno, NET_ABORTED) and nothing open.
int connectionOpen(Connection& connection, DialMemory& memory, const std::string& host,
                   std::uint16_t port, int timeoutSeconds, NetFailure& failure);
// On a connection to a proxy: asks it for a tunnel to `host` and `port`, with
// Proxy-Authorization when `basicToken` is given. 0; or -1 with `failure`
// (NET_PROXY, NET_SOCKET, NET_ABORTED) and the connection closed.
int connectionTunnel(Connection& connection, const std::string& host, std::uint16_t port,
                     const std::string* basicToken, NetFailure& failure);
// Speaks TLS with `host` from here on: the sends and receives of the
// connection go through the session, which the connection owns. 0; or -1 with
// `failure` (NET_TLS, NET_SOCKET, NET_ABORTED) and the connection closed.
int connectionStartTls(Connection& connection, TlsContext* context, const std::string& host,
                       std::uint16_t port, TlsHandshakeInfo& info, NetFailure& failure);
// Sends all `size` bytes; 0, or -1 with errno set (ETIMEDOUT when the time-out
// ran out, EPROTO with `tlsReason` when the TLS layer failed).
int connectionSend(Connection& connection, const char* data, std::size_t size);
// Up to `size` bytes: their count, 0 at the end of the data, -1 with errno set
// on an error as for connectionSend. A receive that ends because of an abort
// fails with ECONNABORTED.
long connectionReceive(Connection& connection, char* dest, std::size_t size);
// Sets or clears (none) the deadline of the receives that follow.
void connectionSetReceiveDeadline(Connection& connection,
                                  std::optional<std::chrono::steady_clock::time_point> deadline);
// The numeric address of the peer the connection leads to; empty when closed.
std::string connectionPeerAddress(const Connection& connection);
// The connection as a source of bytes for the reply's reader.
ByteSource connectionSource(Connection& connection);
// From any thread: makes a blocked or later look-up, connect, handshake, send
// or receive of the connection in hand fail at once. Stop and Skip both go
// through here.
void connectionAbort(Connection& connection);
// Closes the connection in hand, if any, and frees its TLS session. An
// abortive close sends a reset instead of an orderly end.
void connectionClose(Connection& connection, bool abortive = false);
bool connectionIsOpen(const Connection& connection);
// Without waiting: whether bytes, or the end of the data, wait to be
// received. On a connection kept idle between two requests, that is either
// what the server sent unasked or its close (with TLS, its close_notify):
// the connection is no use for the next request.
bool connectionHasInput(const Connection& connection);
