// The words for what the TLS layer refused, with OpenSSL's own detail as a
// short suffix where the words alone would not say enough.
#pragma once

#include <openssl/ssl.h>
#include <string>

#include "net/failure.h"

// The reason a certificate failed verification (an X509_V_ERR_* code);
// `host` is the name or address it was checked against.
std::string tlsVerifyReason(long verifyResult, const std::string& host);

// Fills `failure` for a failed SSL_connect, SSL_read or SSL_write that
// SSL_get_error classed as `sslError`. `socketError` is the errno the socket
// gave (0: none, the peer closed); `handshake` tells where it happened.
int tlsFail(SSL* ssl, int sslError, int socketError, bool handshake, const std::string& host,
            NetFailure& failure);
