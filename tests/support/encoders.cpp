/*
 * Compresses a whole body in memory with zlib, Brotli or Zstandard. Each path reserves the
 * library's worst-case size, encodes in one call and shrinks the string to the bytes written; a
 * library failure throws, so a test never goes on with a broken body.
 */
#include "tests/support/encoders.h"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace {

// The sign and size of windowBits choose the wrapper: 15 gives zlib, 15 + 16 = 31 gives gzip, and
// -15 gives bare deflate data.
std::string deflateWith(int windowBits, std::string_view data) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    // The count is read before deflateEnd releases the stream.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

} // namespace

std::string encodeWith(Encoder encoder, std::string_view data) {
    switch (encoder) {
    case Encoder::Gzip:
        return deflateWith(31, data);
    case Encoder::Zlib:
        return deflateWith(15, data);
    case Encoder::RawDeflate:
        return deflateWith(-15, data);
    case Encoder::Brotli: {
        // Passed in as the room available, the size comes back as the bytes written.
        std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
        std::string out(size, '\0');
        if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                   BROTLI_MODE_GENERIC, data.size(),
                                   reinterpret_cast<const uint8_t*>(data.data()), &size,
                                   reinterpret_cast<uint8_t*>(out.data())))
            throw std::runtime_error("BrotliEncoderCompress");
        out.resize(size);
        return out;
    }
    case Encoder::Zstd: {
        std::string out(ZSTD_compressBound(data.size()), '\0');
        const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
        // Zstandard returns a length or an error code in the same value, so it must be tested
        // before it is used as a size.
        if (ZSTD_isError(size))
            throw std::runtime_error("ZSTD_compress");
        out.resize(size);
        return out;
    }
    }
    throw std::runtime_error("unknown encoder");
}
