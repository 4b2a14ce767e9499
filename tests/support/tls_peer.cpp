/*
 * Serves one TLS connection on a thread of its own and ends it in the way the chosen act asks for.
 * The constructor binds and listens before it starts the thread, so the port is known and a client
 * can connect at once. The destructor shuts the listener down, joins the thread and only then
 * closes the descriptor, which accept may still be using.
 */
#include "tests/support/tls_peer.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/net_peers.h"
#include "tests/support/test_certs.h"

namespace {

// Reads until the client closes or resets.
void waitForTheClient(SSL* ssl) {
    char byte;
    while (SSL_read(ssl, &byte, 1) > 0) {
    }
}

void corruptReply(SSL* ssl, int fd) {
    char request[4096];
    if (SSL_read(ssl, request, sizeof request) <= 0)
        return;
    const std::string start = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\npart";
    SSL_write(ssl, start.data(), static_cast<int>(start.size()));
    // A TLS record laid out by hand: a 5-byte header, whose last two bytes give the length 32,
    // then 32 bytes of payload.
    unsigned char record[5 + 32] = {23, 3, 3, 0, 32};
    for (unsigned char i = 0; i < 32; ++i)
        record[5 + i] = i;
    // Goes to the socket directly, because SSL_write would seal it properly; MSG_NOSIGNAL turns a
    // vanished client into an error instead of SIGPIPE.
    send(fd, record, sizeof record, MSG_NOSIGNAL);
    // Holds the connection open until the client sends something or goes.
    recv(fd, request, sizeof request, 0);
}

} // namespace

OwnTlsPeer::OwnTlsPeer(TlsPeerAct act) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    NetAddress address = testAddress("127.0.0.1", 0);
    bind(listener_, reinterpret_cast<sockaddr*>(&address.storage), address.length);
    listen(listener_, 1);
    // The bind asked for port 0, so the system chose one; this reads it back.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address.storage), &address.length);
    port_ = ntohs(reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port);
    thread_ = std::thread([this, act] { serve(act); });
}

OwnTlsPeer::~OwnTlsPeer() {
    // Ends a wait for a client that never came.
    shutdown(listener_, SHUT_RDWR);
    // With a Silent peer this lasts until the client has gone.
    thread_.join();
    close(listener_);
}

void OwnTlsPeer::serve(TlsPeerAct act) {
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0)
        return;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, (testCertDir() + "/good.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, (testCertDir() + "/good.key").c_str(), SSL_FILETYPE_PEM);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        switch (act) {
        case TlsPeerAct::CutShort:
            // No SSL_shutdown follows, so the close below ends the data without close_notify.
            SSL_write(ssl, "cut short", 9);
            break;
        case TlsPeerAct::Silent:
            waitForTheClient(ssl);
            break;
        case TlsPeerAct::CorruptRecord:
            corruptReply(ssl, fd);
            break;
        }
    }
    // SSL_set_fd leaves the descriptor to the caller, so SSL_free does not close it.
    close(fd);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
}
