// Where the reply's reader takes its bytes from: a connection, or memory in
// the tests.
#pragma once

#include <cstddef>

struct ByteSource {
    // Up to `size` bytes into `dest`: their count, 0 at the end of the data,
    // -1 with errno set on an error.
    long (*receive)(void* context, char* dest, std::size_t size);
    void* context;
};
