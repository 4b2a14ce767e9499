// Bodies coded the way servers code them, made with the compression
// libraries, for the tests of content decoding.
#pragma once

#include <string>
#include <string_view>

enum class Encoder {
    Gzip,
    Zlib,       // deflate as it should be sent: with the zlib wrapper
    RawDeflate, // deflate as some servers send it: the bare data
    Brotli,
    Zstd,
};

std::string encodeWith(Encoder encoder, std::string_view data);
