/*
 * Sorts a failed OpenSSL call into a time-out, a socket error or a worded TLS failure. tlsFail
 * goes by exclusion: waits and socket errors come first, then a closed connection, then the reason
 * at the head of OpenSSL's error queue. A rejected certificate gets its words from
 * tlsVerifyReason, the remaining cases a fixed phrase with OpenSSL's reason behind it. The queue
 * is only peeked at, so its oldest entry must belong to the failed call.
 */
#include "net/tlsfailure.h"

#include <cerrno>
#include <openssl/err.h>
#include <openssl/x509.h>

namespace {

// Gives "Handshake failure (reason)", or the bare words when the queue was empty or OpenSSL has no
// text for the code.
std::string withDetail(const char* words, unsigned long error) {
    std::string text = words;
    const char* detail = error != 0 ? ERR_reason_error_string(error) : nullptr;
    if (detail != nullptr) {
        text += " (";
        text += detail;
        text += ')';
    }
    return text;
}

// Replies that show the peer does not speak TLS at all, such as a plain HTTP
// server answering the ClientHello with an error page.
bool notTls(int reason) {
    return reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
           reason == SSL_R_UNKNOWN_PROTOCOL || reason == SSL_R_RECORD_LENGTH_MISMATCH;
}

} // namespace

std::string tlsVerifyReason(long verifyResult, const std::string& host) {
    switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "Certificate expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "Certificate not yet valid";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return "Self-signed certificate";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "Self-signed certificate in the chain (untrusted)";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "Certificate of an unknown issuer (untrusted)";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "Certificate name mismatch: not issued for '" + host + "'";
    case X509_V_ERR_CERT_REVOKED:
        return "Certificate revoked";
    default:
        return std::string("Certificate not trusted (") +
               X509_verify_cert_error_string(verifyResult) + ")";
    }
}

int tlsFail(SSL* ssl, int sslError, int socketError, bool handshake, const std::string& host,
            NetFailure& failure) {
    // A session that still wants to read or write has met no protocol error; one that ends up here
    // counts as timed out, whatever `socketError` holds.
    if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
        return netFail(failure, NET_SOCKET, ETIMEDOUT);
    }
    if (sslError == SSL_ERROR_SYSCALL && socketError != 0) {
        return netFail(failure, NET_SOCKET, socketError);
    }
    const unsigned long error = ERR_peek_error();
    const int reason = error != 0 ? ERR_GET_REASON(error) : 0;
    // SSL_ERROR_SYSCALL gets this far only with a zero `socketError`. Some OpenSSL releases report
    // the same abrupt close through the queue instead, so both share one wording.
    if (sslError == SSL_ERROR_SYSCALL || reason == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        return netFail(failure, NET_TLS, 0,
                       handshake ? "Handshake failure (the server closed the connection)"
                                 : "Connection closed by the server");
    }
    // The queue says only that verification failed; the cause, such as expiry, is kept in the
    // session.
    if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED) {
        return netFail(failure, NET_TLS, 0, tlsVerifyReason(SSL_get_verify_result(ssl), host));
    }
    if (notTls(reason)) {
        return netFail(failure, NET_TLS, 0,
                       withDetail("Protocol error: the server does not answer in TLS", error));
    }
    return netFail(failure, NET_TLS, 0,
                   withDetail(handshake ? "Handshake failure" : "Protocol error", error));
}
