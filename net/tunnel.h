// The tunnel through an HTTP proxy: CONNECT to the server, then the bytes of
// the connection (TLS, as a rule) pass through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/failure.h"
#include "net/wait.h"

// The most the proxy's reply may take up to the end of its header section.
constexpr std::size_t PROXY_REPLY_LIMIT = 65536;

struct ProxyReply {
    int status = 0;
    std::string text;             // the reason phrase, control characters as '?'
    std::size_t headerLength = 0; // bytes up to and including the empty line
};

// 1 when `received` holds the whole status line and header section, 0 when
// more is needed, -1 when it is no HTTP reply.
int proxyReplyScan(std::string_view received, ProxyReply& reply);

// "CONNECT host:port HTTP/1.0" with its Host line, and Proxy-Authorization when
// `basicToken` (the Base64 of "user:password") is given.
std::string tunnelRequest(const std::string& host, std::uint16_t port,
                          const std::string* basicToken);

// Asks the proxy on `fd` for a tunnel to `host` and `port`. 0 once it answered
// 2xx; -1 with NET_PROXY (its status and text, or what was wrong with the
// reply), NET_SOCKET (ETIMEDOUT when the socket's time-out ran out) or NET_ABORTED.
int proxyTunnel(int fd, const std::string& host, std::uint16_t port, const std::string* basicToken,
                const NetAbort& abort, NetFailure& failure);
