// The transports alone, for bench/tls_throughput.sh: dials, shakes hands,
// sends one GET and receives the reply into nothing. Prints the bytes of the
// reply (header included). Usage: tls_get_bench HOST PORT PATH CAFILE
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "net/dial.h"
#include "net/tls.h"

// Each stage reports its own failure on standard error and returns 1, while a wrong argument count
// returns 2, so standard output carries the byte count and nothing else. A script can read that
// one number without parsing.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s HOST PORT PATH CAFILE\n", argv[0]);
        return 2;
    }
    const std::string host = argv[1];
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    NetFailure failure;
    TlsConfig config;
    config.caFile = argv[4];
    TlsContext* context = tlsContextNew(config, failure);
    if (context == nullptr) {
        std::fprintf(stderr, "%s\n", failure.reason.c_str());
        return 1;
    }
    DialMemory memory;
    DialResult dialled;
    const int fd = dialHost(memory, host, port, 100, NetAbort{}, dialled, failure);
    if (fd < 0) {
        std::fprintf(stderr, "dial failed: kind %d, errno %d\n", failure.kind, failure.error);
        return 1;
    }
    TlsHandshakeInfo info;
    TlsSession* session = tlsConnect(context, fd, host, port, NetAbort{}, info, failure);
    // HTTP/1.0 without a keep-alive header lets the server mark the end of the reply by closing
    // the connection. The receive loop below relies on this: it parses no Content-Length and reads
    // until the connection ends.
    const std::string request =
        std::string("GET ") + argv[3] + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
    // The null test must come first, as it keeps tlsSend from being called without a session. Both
    // failures share one message because both fill in the same failure record.
    if (session == nullptr || tlsSend(session, request.data(), request.size(), failure) != 0) {
        std::fprintf(stderr, "TLS failed: %s (errno %d)\n", failure.reason.c_str(), failure.error);
        return 1;
    }
    // 256 KiB, static so that it stays off the stack. Each receive overwrites the last one, since
    // only the count matters.
    static char buffer[1 << 18];
    long long total = 0;
    ssize_t got = 0;
    while ((got = tlsReceive(session, buffer, sizeof buffer, failure)) > 0) {
        total += got;
    }
    // The loop ends on 0 as well as on a negative result; only the negative one is an error, and
    // then no total is printed.
    if (got < 0) {
        std::fprintf(stderr, "receive failed: %s (errno %d)\n", failure.reason.c_str(),
                     failure.error);
        return 1;
    }
    std::printf("%lld\n", total);
    tlsShutdown(session);
    tlsFree(session);
    close(fd);
    tlsContextFree(context);
    return 0;
}
