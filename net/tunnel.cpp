/*
 * Opens a tunnel through an HTTP proxy on a socket that is already connected. proxyTunnel refuses
 * input that would break the request, sends CONNECT, then gathers the reply in one growing buffer
 * that proxyReplyScan reads from the start after each receive, until it holds the whole header
 * section or proves not to be HTTP. The tunnel stands when the status is 2xx and no byte follows
 * the header. The descriptor is left open on failure too, so closing it stays with the caller.
 */
#include "net/tunnel.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include "platform/text.h"

namespace {

constexpr std::size_t REASON_LIMIT = 100;
constexpr std::size_t RECEIVE_SLICE = 4096;

// Host names and tokens come from URLs and settings: nothing that could end
// the request line or start a header line of its own.
bool safeForRequest(const std::string& text) {
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) {
            return false;
        }
    }
    return !text.empty();
}

std::string authority(const std::string& host, std::uint16_t port) {
    // An IPv6 address needs brackets to keep its colons apart from the one before the port: "::1"
    // with 443 gives "[::1]:443", while "[::1]" is kept as it is. The search for ':' comes first,
    // so front() is not reached on an empty host.
    const bool bareIpv6 = host.find(':') != std::string::npos && host.front() != '[';
    return (bareIpv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

int sendAll(int fd, const std::string& text, const NetAbort& abort, NetFailure& failure) {
    std::size_t done = 0;
    while (done < text.size()) {
        // send may take only part of the text, so `done` counts what went out. MSG_NOSIGNAL turns
        // a closed peer into EPIPE instead of a SIGPIPE that could end the process.
        const ssize_t sent = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent >= 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (errno == EINTR && !netAborted(abort)) {
            continue;
        }
        if (netAborted(abort)) {
            return netFail(failure, NET_ABORTED, 0);
        }
        return netFail(failure, NET_SOCKET, errno == EAGAIN ? ETIMEDOUT : errno);
    }
    return 0;
}

} // namespace

int proxyReplyScan(std::string_view received, ProxyReply& reply) {
    constexpr std::string_view prefix = "HTTP/";
    // Both sides are cut to the shorter length, so "HT" passes as a possible start and waits for
    // more, while "SSH" is refused at once.
    if (received.substr(0, prefix.size()) != prefix.substr(0, received.size())) {
        return -1;
    }
    const std::size_t lineEnd = received.find('\n');
    if (lineEnd == std::string_view::npos) {
        return 0;
    }
    std::string_view line = received.substr(0, lineEnd);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    std::size_t at = line.find(' ');
    if (at == std::string_view::npos) {
        return -1;
    }
    while (at < line.size() && line[at] == ' ') {
        ++at;
    }
    // The code is exactly three digits, then a space or the line's end: "200" and "200 OK" pass,
    // "2000" does not.
    if (at + 3 > line.size() || !isAsciiDigit(line[at]) || !isAsciiDigit(line[at + 1]) ||
        !isAsciiDigit(line[at + 2]) || (at + 3 < line.size() && line[at + 3] != ' ')) {
        return -1;
    }
    // The empty line may end in CR LF or LF alone; the status line's own end
    // counts as the end of the line before it.
    std::size_t end = std::string_view::npos;
    // Starting at the status line's own line feed lets a reply without headers end too: in
    // "HTTP/1.0 200 OK" CR LF CR LF that feed is at 16 and headerLength becomes 19.
    for (std::size_t i = lineEnd; i < received.size(); ++i) {
        if (received[i] != '\n') {
            continue;
        }
        std::size_t next = i + 1;
        if (next < received.size() && received[next] == '\r') {
            ++next;
        }
        if (next < received.size() && received[next] == '\n') {
            end = next + 1;
            break;
        }
    }
    if (end == std::string_view::npos) {
        return 0;
    }
    reply.status = (line[at] - '0') * 100 + (line[at + 1] - '0') * 10 + (line[at + 2] - '0');
    reply.text.clear();
    std::string_view text = at + 4 <= line.size() ? line.substr(at + 4) : std::string_view{};
    for (unsigned char c : text.substr(0, REASON_LIMIT)) {
        reply.text += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    reply.headerLength = end;
    return 1;
}

std::string tunnelRequest(const std::string& host, std::uint16_t port,
                          const std::string* basicToken) {
    const std::string target = authority(host, port);
    std::string request = "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n";
    if (basicToken != nullptr) {
        request += "Proxy-Authorization: Basic " + *basicToken + "\r\n";
    }
    request += "\r\n";
    return request;
}

int proxyTunnel(int fd, const std::string& host, std::uint16_t port, const std::string* basicToken,
                const NetAbort& abort, NetFailure& failure) {
    if (!safeForRequest(host) || (basicToken != nullptr && !safeForRequest(*basicToken))) {
        return netFail(failure, NET_PROXY, 0, "Invalid host name or proxy credentials");
    }
    if (sendAll(fd, tunnelRequest(host, port, basicToken), abort, failure) != 0) {
        return -1;
    }
    const int timeoutMs = netReceiveTimeoutMs(fd);
    std::string received;
    ProxyReply reply;
    int scanned = 0;
    while (scanned == 0) {
        if (received.size() >= PROXY_REPLY_LIMIT) {
            return netFail(failure, NET_PROXY, 0,
                           "The proxy's reply header is longer than " +
                               std::to_string(PROXY_REPLY_LIMIT) + " bytes");
        }
        // The time-out counts anew for each wait, so it limits the silence between two pieces, not
        // the whole reply.
        if (netAwait(fd, POLLIN, timeoutMs, abort, failure) != 0) {
            return -1;
        }
        const std::size_t old = received.size();
        // The size check above keeps this difference above zero, so recv is asked for at least one
        // byte and a result of 0 means the peer closed.
        received.resize(old + std::min(RECEIVE_SLICE, PROXY_REPLY_LIMIT - old));
        const ssize_t got = recv(fd, received.data() + old, received.size() - old, 0);
        // A socket shut down by an abort also reads as ended, so the flag is checked before the
        // proxy is blamed for closing.
        if (got <= 0 && netAborted(abort)) {
            return netFail(failure, NET_ABORTED, 0);
        }
        if (got < 0 && errno == EINTR) {
            received.resize(old);
            continue;
        }
        if (got < 0) {
            return netFail(failure, NET_SOCKET, errno == EAGAIN ? ETIMEDOUT : errno);
        }
        if (got == 0) {
            return netFail(failure, NET_PROXY, 0, "The proxy closed the connection");
        }
        received.resize(old + static_cast<std::size_t>(got));
        scanned = proxyReplyScan(received, reply);
    }
    if (scanned < 0) {
        return netFail(failure, NET_PROXY, 0, "Protocol error: the proxy's reply is not HTTP");
    }
    if (reply.status < 200 || reply.status > 299) {
        std::string reason = "The proxy refused the tunnel: " + std::to_string(reply.status);
        if (!reply.text.empty()) {
            reason += " " + reply.text;
        }
        return netFail(failure, NET_PROXY, 0, reason);
    }
    // The server speaks only after the client's first TLS bytes, so anything
    // here would be lost between the proxy's reply and the TLS layer.
    if (received.size() > reply.headerLength) {
        return netFail(failure, NET_PROXY, 0,
                       "Protocol error: the proxy sent data before the tunnel was in use");
    }
    return 0;
}
