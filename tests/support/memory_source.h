// Bytes for the reply's reader from memory, in pieces of at most `piece`
// bytes, ending as a connection would: closed, or with an error. Header-only,
// so that the fuzz targets can use it too.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "net/bytesource.h"

struct MemorySource {
    std::string bytes;
    std::size_t piece = std::string::npos;
    int endError = 0; // 0: the data ends; else the receive after it fails with this
    std::size_t at = 0;
    std::size_t receives = 0; // calls of receive, the failing or ending ones included
};

inline long memorySourceReceive(void* context, char* dest, std::size_t size) {
    auto* source = static_cast<MemorySource*>(context);
    ++source->receives;
    const std::size_t left = source->bytes.size() - source->at;
    if (left == 0) {
        if (source->endError != 0) {
            errno = source->endError;
            return -1;
        }
        return 0;
    }
    const std::size_t count = std::min({size, left, source->piece});
    std::memcpy(dest, source->bytes.data() + source->at, count);
    source->at += count;
    return static_cast<long>(count);
}

inline ByteSource memorySource(MemorySource& source) {
    return ByteSource{memorySourceReceive, &source};
}
