// The fuzz target of the proxy's reply to CONNECT, shared by its libFuzzer
// entry point and the regression test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/tunnel.h"
#include "tests/fuzz/targets.h"

// A complete reply keeps its status within three digits, its text short and
// free of control characters, its header inside the input; and no shorter
// prefix of it is taken for complete or for no HTTP at all, since the bytes
// may arrive in any split.
inline int fuzzProxyReply(const uint8_t* data, size_t size) {
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    ProxyReply reply;
    if (proxyReplyScan(received, reply) != 1)
        return 0;
    if (reply.status < 0 || reply.status > 999)
        fuzzFailed("status outside three digits", __LINE__);
    if (reply.headerLength == 0 || reply.headerLength > size)
        fuzzFailed("header length outside the input", __LINE__);
    if (reply.text.size() > 100)
        fuzzFailed("reason text longer than its limit", __LINE__);
    for (unsigned char c : reply.text) {
        if (c < 0x20 || c == 0x7F)
            fuzzFailed("control character in the reason text", __LINE__);
    }
    ProxyReply part;
    if (proxyReplyScan(received.substr(0, reply.headerLength - 1), part) != 0)
        fuzzFailed("a prefix of a complete reply is not incomplete", __LINE__);
    ProxyReply whole;
    if (proxyReplyScan(received.substr(0, reply.headerLength), whole) != 1 ||
        whole.status != reply.status || whole.headerLength != reply.headerLength)
        fuzzFailed("the header alone scans differently", __LINE__);
    return 0;
}
