// The connection of one item: its socket (and, once it speaks TLS, its
// session) seen from above as one byte stream. Only these functions store or
// clear the descriptor, so that an abort from another thread can never reach
// a descriptor number that has been closed and handed out again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "net/bytesource.h"

struct TlsSession;

struct Connection {
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Held while the descriptor is stored, cleared or shut down by an abort.
    std::mutex lock;
    int fd = -1;
    TlsSession* tls = nullptr; // none: plain TCP
    // From the start of an open to the close: what an abort applies to.
    bool active = false;
    // An abort has come for the connection in hand; its receives fail.
    std::atomic<bool> aborted = false;
    // Signalled by an abort, so that a wait in a look-up or connect can wake.
    int wake = -1;
};

// Why connectionOpen failed.
enum ConnectFailure {
    CONNECT_OK,
    CONNECT_NO_SOCKET,    // errno says why
    CONNECT_UNKNOWN_HOST, // the name has no IPv4 address
    CONNECT_REFUSED,      // connect failed, errno says why
};

// Opens a TCP connection to `host` and `port`, with send and receive time-outs
// of `timeoutSeconds`. Leaves errno set to the reason when it fails.
ConnectFailure connectionOpen(Connection& connection, const char* host, std::uint16_t port,
                              int timeoutSeconds);
// Sends all `size` bytes; 0, or -1 with errno set.
int connectionSend(Connection& connection, const char* data, std::size_t size);
// Up to `size` bytes: their count, 0 at the end of the data, -1 with errno set
// on an error. A receive that ends because of an abort fails with ECONNABORTED.
long connectionReceive(Connection& connection, char* dest, std::size_t size);
// The connection as a source of bytes for the reply's reader.
ByteSource connectionSource(Connection& connection);
// From any thread: makes a blocked or later connect, send or receive of the
// connection in hand fail at once. Stop and Skip both go through here.
void connectionAbort(Connection& connection);
// Closes the connection in hand, if any. An abortive close sends a reset
// instead of an orderly end.
void connectionClose(Connection& connection, bool abortive = false);
bool connectionIsOpen(const Connection& connection);
// Without waiting: whether bytes, or the end of the data, wait to be
// received. On a connection kept idle between two requests, that is either
// what the server sent unasked or its close: the connection is no use for
// the next request. (Below a TLS session, only application data counts.)
bool connectionHasInput(const Connection& connection);
