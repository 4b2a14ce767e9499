/*
 * Runs TLS client sessions with OpenSSL over sockets that are already connected, through a BIO
 * that also records the socket's errno and end of data. A TlsContext serves many sessions and
 * keeps what outlives them: tickets to resume and the servers already warned about. tlsConnect
 * sets up a TlsSession, drives the handshake on a non-blocking socket so that an abort can end its
 * waits, and switches back to blocking for tlsSend and tlsReceive. Sessions point to their
 * context, so they must be freed before it.
 */
#include "net/tls.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>

#include "net/tlsfailure.h"

struct TlsContext {
    SSL_CTX* ctx = nullptr;
    bool verify = true;
    // Guards `sessions` and `warned`; `ctx` and `verify` are set in tlsContextNew and only read
    // afterwards.
    std::mutex lock;
    std::map<std::string, SSL_SESSION*> sessions; // per "host:port", the latest to resume
    std::set<std::string> warned;                 // servers warned about as unverified
};

// What the socket said last, for the words of a failure: OpenSSL only sees
// that a read or write did not go through.
struct SocketLink {
    int fd = -1;
    // Reset before each handshake, read or write call, so a value other than 0 belongs to the call
    // just made.
    int lastError = 0;
    // Stays set once recv has returned 0.
    bool eof = false;
};

// Must stay at one address: the BIO points to `link`, and the SSL object's extra data points to
// the whole record.
struct TlsSession {
    SSL* ssl = nullptr;
    TlsContext* context = nullptr;
    std::string key;
    std::string host;
    SocketLink link;
    // The peer's data ended without a close_notify.
    bool truncated = false;
};

namespace {

// OpenSSL's socket BIO writes with write(), which raises SIGPIPE when the peer
// has gone; this one sends with MSG_NOSIGNAL, as the plain path does.
int linkWrite(BIO* bio, const char* data, int size) {
    auto* link = static_cast<SocketLink*>(BIO_get_data(bio));
    // A flag left from an earlier call would make a real failure look like a request to retry.
    BIO_clear_retry_flags(bio);
    const ssize_t sent = send(link->fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (sent < 0) {
        link->lastError = errno;
        // The retry flag becomes SSL_ERROR_WANT_WRITE, on which handshake waits and tlsSend
        // consults `lastError`.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            BIO_set_retry_write(bio);
        }
        return -1;
    }
    return static_cast<int>(sent);
}

int linkRead(BIO* bio, char* buffer, int size) {
    auto* link = static_cast<SocketLink*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t got = recv(link->fd, buffer, static_cast<std::size_t>(size), 0);
    if (got < 0) {
        link->lastError = errno;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            BIO_set_retry_read(bio);
        }
        return -1;
    }
    if (got == 0) {
        link->eof = true;
    }
    return static_cast<int>(got);
}

// OpenSSL flushes during the handshake and takes 0 for a failure, so the flush has to answer 1
// although nothing is buffered here. The EOF query lets it tell an end of data from other failed
// reads.
long linkControl(BIO* bio, int command, long, void*) {
    auto* link = static_cast<SocketLink*>(BIO_get_data(bio));
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return link->eof ? 1 : 0;
    case BIO_C_GET_FD:
        return link->fd;
    default:
        return 0;
    }
}

// Built once, on first use, and kept for the life of the process, since every link BIO refers to
// it.
BIO_METHOD* linkMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket link");
        BIO_meth_set_write(m, linkWrite);
        BIO_meth_set_read(m, linkRead);
        BIO_meth_set_ctrl(m, linkControl);
        return m;
    }();
    return method;
}

int sessionIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// TLS 1.3 hands out its tickets after the handshake, while the reply is read.
int keepSession(SSL* ssl, SSL_SESSION* sslSession) {
    auto* session = static_cast<TlsSession*>(SSL_get_ex_data(ssl, sessionIndex()));
    if (session == nullptr || !SSL_SESSION_is_resumable(sslSession)) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(session->context->lock);
    SSL_SESSION*& slot = session->context->sessions[session->key];
    if (slot != nullptr) {
        SSL_SESSION_free(slot);
    }
    slot = sslSession;
    return 1; // the reference is ours now
}

// Expects an IPv6 address without brackets: "::1" is a literal, "[::1]" is not. tlsConnect strips
// them first.
bool isAddressLiteral(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// SNI carries names only; an address literal is checked against the
// certificate's IP entries instead of its DNS names.
int setPeerName(SSL* ssl, const std::string& host) {
    if (isAddressLiteral(host)) {
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1 ? 0 : -1;
    }
    // A certificate name whose star is only part of a label does not match; a star for the whole
    // label does.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
        return -1;
    }
    return 0;
}

// SSL_set_session takes a reference of its own, so keepSession may replace the stored entry as
// soon as the lock is released. Without a stored session the handshake is a full one.
void resumeIfKnown(TlsSession* session) {
    std::lock_guard<std::mutex> guard(session->context->lock);
    auto found = session->context->sessions.find(session->key);
    if (found != session->context->sessions.end()) {
        SSL_set_session(session->ssl, found->second);
    }
}

// Drives SSL_connect on the non-blocking socket, waiting as it asks.
int handshake(TlsSession* session, const NetAbort& abort, NetFailure& failure) {
    // Handed unchanged to each wait, so it limits single waits and not the handshake as a whole.
    const int timeoutMs = netReceiveTimeoutMs(session->link.fd);
    for (;;) {
        // SSL_get_error also looks at the thread's error queue; an old entry there would turn a
        // plain "want read" into a failure.
        ERR_clear_error();
        session->link.lastError = 0;
        const int result = SSL_connect(session->ssl);
        if (result == 1) {
            return 0;
        }
        const int error = SSL_get_error(session->ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            // A shutdown by Stop or Skip ends the handshake as if the server had closed.
            if (netAborted(abort)) {
                return netFail(failure, NET_ABORTED, 0);
            }
            return tlsFail(session->ssl, error, session->link.lastError, true, session->host,
                           failure);
        }
        const short events = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        if (netAwait(session->link.fd, events, timeoutMs, abort, failure) != 0) {
            return -1;
        }
    }
}

// For contexts that do not verify: OpenSSL still checks the chain and records the result, but lets
// the handshake go on. X509_V_OK is also the result when the server sent no certificate, hence the
// second test.
void noteUnverified(TlsSession* session, TlsHandshakeInfo& info) {
    const long result = SSL_get_verify_result(session->ssl);
    if (result == X509_V_OK && SSL_get0_peer_certificate(session->ssl) != nullptr) {
        return;
    }
    info.reason = result == X509_V_OK ? "No certificate" : tlsVerifyReason(result, session->host);
    std::lock_guard<std::mutex> guard(session->context->lock);
    // True only for the first insertion of this key, so each host and port asks for one warning
    // per context, while `reason` is filled in every time.
    info.warnUnverified = session->context->warned.insert(session->key).second;
}

// A blocking call that asks to be retried: a signal came in, or the socket's
// time-out ran out.
bool interrupted(const TlsSession* session, int error) {
    // EINTR means try again. EAGAIN means that the blocking socket's time-out ran out; it gives
    // false here, and the caller fails.
    return (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) &&
           session->link.lastError == EINTR;
}

} // namespace

TlsContext* tlsContextNew(const TlsConfig& config, NetFailure& failure) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        netFail(failure, NET_TLS, 0, "Can't set up TLS");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The system's default certificate locations stay in use; a CA file below adds to them.
    SSL_CTX_set_default_verify_paths(ctx);
    ERR_clear_error();
    if (config.caFile && SSL_CTX_load_verify_locations(ctx, config.caFile->c_str(), nullptr) != 1) {
        // The queue was cleared just before, so the last error comes from loading this file.
        const unsigned long error = ERR_peek_last_error();
        std::string reason = "Can't use the CA file '" + *config.caFile + "'";
        const char* detail = error != 0 ? ERR_reason_error_string(error) : nullptr;
        if (detail != nullptr) {
            reason = reason + " (" + detail + ")";
        }
        SSL_CTX_free(ctx);
        netFail(failure, NET_TLS, 0, reason);
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, config.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    // The client cache mode is what makes OpenSSL call keepSession. Its internal store is off
    // because the context keeps the sessions itself, by host and port.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, keepSession);
    auto* context = new TlsContext;
    context->ctx = ctx;
    context->verify = config.verify;
    return context;
}

void tlsContextFree(TlsContext* context) {
    if (context == nullptr) {
        return;
    }
    for (auto& entry : context->sessions) {
        SSL_SESSION_free(entry.second);
    }
    SSL_CTX_free(context->ctx);
    delete context;
}

// The descriptor stays the caller's, on success and on failure alike. The returned session is
// released with tlsFree.
TlsSession* tlsConnect(TlsContext* context, int fd, const std::string& host, std::uint16_t port,
                       const NetAbort& abort, TlsHandshakeInfo& info, NetFailure& failure) {
    info = TlsHandshakeInfo{};
    auto* session = new TlsSession;
    session->context = context;
    session->link.fd = fd;
    session->host = host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        session->host = host.substr(1, host.size() - 2);
    }
    // Built without brackets, so "[::1]" and "::1" on port 443 share the key "::1:443" and with it
    // their tickets.
    session->key = session->host + ":" + std::to_string(port);
    session->ssl = SSL_new(context->ctx);
    BIO* bio = session->ssl != nullptr ? BIO_new(linkMethod()) : nullptr;
    if (bio == nullptr || setPeerName(session->ssl, session->host) != 0) {
        // Until SSL_set_bio the BIO belongs to nobody else, so tlsFree would not release it. Both
        // calls accept what was not created.
        BIO_free(bio);
        tlsFree(session);
        netFail(failure, NET_TLS, 0, "Can't set up TLS for '" + session->host + "'");
        return nullptr;
    }
    BIO_set_data(bio, &session->link);
    BIO_set_init(bio, 1);
    // Given as both read and write side, the BIO is taken over with its one reference and goes
    // with the SSL object.
    SSL_set_bio(session->ssl, bio, bio);
    // Has to come before the handshake, during which keepSession may already run and look for the
    // session here.
    SSL_set_ex_data(session->ssl, sessionIndex(), session);
    resumeIfKnown(session);

    const bool switched = netSetNonBlocking(fd, true) == 0;
    const int result =
        switched ? handshake(session, abort, failure) : netFail(failure, NET_SOCKET, errno);
    // Done after a failed handshake too, so the socket goes back in blocking mode.
    if (switched) {
        netSetNonBlocking(fd, false);
    }
    if (result != 0) {
        tlsFree(session);
        return nullptr;
    }
    if (!context->verify) {
        noteUnverified(session, info);
    }
    info.resumed = SSL_session_reused(session->ssl) == 1;
    info.version = SSL_get_version(session->ssl);
    return session;
}

int tlsSend(TlsSession* session, const char* data, std::size_t size, NetFailure& failure) {
    while (size > 0) {
        // SSL_write takes an int. `data` and `size` move only after a success, so a retry after a
        // signal repeats the same buffer and length, as OpenSSL requires.
        const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
        ERR_clear_error();
        session->link.lastError = 0;
        const int sent = SSL_write(session->ssl, data, chunk);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        const int error = SSL_get_error(session->ssl, sent);
        if (!interrupted(session, error)) {
            return tlsFail(session->ssl, error, session->link.lastError, false, session->host,
                           failure);
        }
    }
    return 0;
}

ssize_t tlsReceive(TlsSession* session, char* buffer, std::size_t size, NetFailure& failure) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    for (;;) {
        ERR_clear_error();
        session->link.lastError = 0;
        const int got = SSL_read(session->ssl, buffer, chunk);
        if (got > 0) {
            return got;
        }
        const int error = SSL_get_error(session->ssl, got);
        // The peer sent its close_notify: an orderly end.
        if (error == SSL_ERROR_ZERO_RETURN) {
            return 0;
        }
        if (interrupted(session, error)) {
            continue;
        }
        // OpenSSL versions report a missing close_notify in either of these two ways. `eof` must
        // be set as well, so that a reset connection, where recv fails instead of returning 0,
        // still ends in tlsFail.
        const bool closed = session->link.eof &&
                            (error == SSL_ERROR_SYSCALL || ERR_GET_REASON(ERR_peek_error()) ==
                                                               SSL_R_UNEXPECTED_EOF_WHILE_READING);
        if (closed) {
            // The caller gets 0 as for an orderly end; only tlsTruncated tells the two apart.
            session->truncated = true;
            return 0;
        }
        return tlsFail(session->ssl, error, session->link.lastError, false, session->host, failure);
    }
}

bool tlsTruncated(const TlsSession* session) {
    return session->truncated;
}

// Counts bytes already decrypted and held by OpenSSL, which a poll on the socket cannot show.
bool tlsPending(const TlsSession* session) {
    return SSL_pending(session->ssl) > 0;
}

void tlsShutdown(TlsSession* session) {
    if (session == nullptr || session->truncated) {
        return;
    }
    ERR_clear_error();
    // Called once, so it sends our close_notify without waiting for the peer's. Errors are
    // dropped, as the connection is ending anyway.
    SSL_shutdown(session->ssl);
    ERR_clear_error();
}

void tlsFree(TlsSession* session) {
    if (session == nullptr) {
        return;
    }
    // Frees the BIO as well, and comes before the delete because the BIO points into the session.
    // The socket stays open.
    SSL_free(session->ssl);
    delete session;
}
