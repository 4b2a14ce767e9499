// The content decoder on bodies coded by the compression libraries: every
// coding in pieces of any size, stacked codings, the Content-Encoding values
// it reads, data that is corrupt or cut, and the ceiling on bombs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/contentcoding.h"
#include "tests/support/encoders.h"

namespace {

// Text that compresses as a page does, long enough to fill many sink blocks.
std::string pageText(std::size_t size) {
    std::string text;
    std::uint32_t state = 12345;
    while (text.size() < size) {
        state = state * 1103515245 + 12345;
        text += "<p class=\"item\">entry " + std::to_string(state >> 16) + "</p>\n";
    }
    text.resize(size);
    return text;
}

struct Decoded {
    DecodeStatus status;
    std::string body;
    std::uint64_t decoded;
    ContentCoding failed;
};

ContentCodings codingsOf(std::initializer_list<ContentCoding> applied) {
    ContentCodings codings{};
    for (ContentCoding coding : applied)
        codings.applied[codings.count++] = coding;
    return codings;
}

// Feeds `coded` in pieces of `piece` bytes and ends it, into a memory sink
// that takes at most `cap` bytes.
Decoded decode(const ContentCodings& codings, const std::string& coded, std::size_t piece,
               DecodeCeiling ceiling = DEFAULT_DECODE_CEILING,
               std::size_t cap = std::string::npos) {
    ContentDecoder decoder;
    EXPECT_TRUE(contentDecoderStart(decoder, codings, ceiling));
    MemoryBody memory{};
    memory.cap = cap;
    DecodeStatus status = DECODE_MORE;
    for (std::size_t at = 0; at < coded.size() && status == DECODE_MORE; at += piece) {
        const std::size_t count = std::min(piece, coded.size() - at);
        status = contentDecode(decoder, coded.data() + at, count, memoryBodySink(memory));
    }
    if (status == DECODE_MORE)
        status = contentDecodeFinish(decoder);
    const ContentCoding failed =
        status == DECODE_DONE || status == DECODE_STOPPED ? CODING_GZIP : failedCoding(decoder);
    return {status, memory.text, decoder.decoded, failed};
}

struct Sample {
    const char* name;
    Encoder encoder;
    ContentCoding coding;
};
const Sample SAMPLES[] = {
    {"gzip", Encoder::Gzip, CODING_GZIP},
    {"zlib deflate", Encoder::Zlib, CODING_DEFLATE},
    {"raw deflate", Encoder::RawDeflate, CODING_DEFLATE},
    {"br", Encoder::Brotli, CODING_BR},
    {"zstd", Encoder::Zstd, CODING_ZSTD},
};

TEST(ContentDecoder, EveryCodingDecodesWhateverTheSplit) {
    const std::string text = pageText(300 * 1024);
    for (const Sample& sample : SAMPLES) {
        const std::string coded = encodeWith(sample.encoder, text);
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{777},
                                  std::size_t{16384}, coded.size()}) {
            SCOPED_TRACE(std::string(sample.name) + " in pieces of " + std::to_string(piece));
            const Decoded result = decode(codingsOf({sample.coding}), coded, piece);
            EXPECT_EQ(result.status, DECODE_DONE);
            EXPECT_TRUE(result.body == text) << result.body.size() << " bytes";
        }
    }
}

TEST(ContentDecoder, StackedCodingsDecodeTheLastAppliedFirst) {
    const std::string text = pageText(100 * 1024);
    const struct {
        Encoder first, second;
        ContentCoding codingFirst, codingSecond;
    } stacks[] = {
        {Encoder::Gzip, Encoder::Brotli, CODING_GZIP, CODING_BR},
        {Encoder::Brotli, Encoder::Zstd, CODING_BR, CODING_ZSTD},
        {Encoder::Zstd, Encoder::RawDeflate, CODING_ZSTD, CODING_DEFLATE},
        {Encoder::Gzip, Encoder::Gzip, CODING_GZIP, CODING_GZIP},
    };
    for (const auto& stack : stacks) {
        SCOPED_TRACE(std::string(contentCodingName(stack.codingFirst)) + ", " +
                     contentCodingName(stack.codingSecond));
        const std::string coded = encodeWith(stack.second, encodeWith(stack.first, text));
        for (std::size_t piece : {std::size_t{1}, std::size_t{1000}, coded.size()}) {
            const Decoded result =
                decode(codingsOf({stack.codingFirst, stack.codingSecond}), coded, piece);
            EXPECT_EQ(result.status, DECODE_DONE);
            EXPECT_TRUE(result.body == text);
        }
    }
}

TEST(ContentDecoder, ReadsTheContentEncodingValue) {
    const struct {
        const char* value;
        const char* type;
        CodingsResult result;
        std::vector<ContentCoding> applied;
        const char* unknown;
    } cases[] = {
        {"", "text/html", CODINGS_READ, {}, ""},
        {"identity", "text/html", CODINGS_READ, {}, ""},
        {"GZip", "text/html", CODINGS_READ, {CODING_GZIP}, ""},
        {"x-gzip", "text/html", CODINGS_READ, {CODING_GZIP}, ""},
        {" deflate ,, identity", "text/html", CODINGS_READ, {CODING_DEFLATE}, ""},
        {"gzip, br", "text/css", CODINGS_READ, {CODING_GZIP, CODING_BR}, ""},
        {"zstd,gzip", "text/css", CODINGS_READ, {CODING_ZSTD, CODING_GZIP}, ""},
        {"compress", "text/html", CODINGS_UNKNOWN, {}, "compress"},
        {"gzip, x-bzip2", "text/html", CODINGS_UNKNOWN, {}, "x-bzip2"},
        {"gzip, br, zstd", "text/html", CODINGS_TOO_MANY, {}, ""},
        // An archive sent with its own coding keeps it; codings over it go.
        {"gzip", "application/gzip", CODINGS_READ, {}, ""},
        {"x-gzip", "application/x-tar", CODINGS_READ, {}, ""},
        {"gzip", "Application/X-Compressed-Tar; name=a.tgz", CODINGS_READ, {}, ""},
        {"br", "application/brotli", CODINGS_READ, {}, ""},
        {"zstd", "application/zstd", CODINGS_READ, {}, ""},
        {"x-bzip2", "application/x-bzip2", CODINGS_READ, {}, ""},
        {"xz", "application/x-xz", CODINGS_READ, {}, ""},
        {"gzip, br", "application/gzip", CODINGS_READ, {CODING_BR}, ""},
        {"br", "application/gzip", CODINGS_READ, {CODING_BR}, ""},
        {"br, gzip", "application/gzip", CODINGS_READ, {CODING_BR, CODING_GZIP}, ""},
        {"gzip", "application/octet-stream", CODINGS_READ, {CODING_GZIP}, ""},
        {"bzip2", "text/html", CODINGS_UNKNOWN, {}, "bzip2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " / " + c.type);
        ContentCodings codings{};
        std::string unknown;
        EXPECT_EQ(parseContentCodings(c.value, c.type, codings, unknown), c.result);
        if (c.result == CODINGS_READ) {
            EXPECT_EQ(std::vector<ContentCoding>(codings.applied, codings.applied + codings.count),
                      c.applied);
        }
        if (c.result == CODINGS_UNKNOWN) {
            EXPECT_EQ(unknown, c.unknown);
        }
    }
}

TEST(ContentDecoder, CorruptOrCutDataFailsAndNamesItsCoding) {
    const std::string text = pageText(50 * 1024);
    for (const Sample& sample : SAMPLES) {
        SCOPED_TRACE(sample.name);
        const std::string coded = encodeWith(sample.encoder, text);
        std::string flipped = coded;
        for (std::size_t at = coded.size() / 3; at < coded.size() / 3 + 64; ++at)
            flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
        const Decoded corrupt = decode(codingsOf({sample.coding}), flipped, 4096);
        EXPECT_EQ(corrupt.status, DECODE_CORRUPT);
        EXPECT_EQ(corrupt.failed, sample.coding);

        const Decoded cut =
            decode(codingsOf({sample.coding}), coded.substr(0, coded.size() - 5), 4096);
        EXPECT_EQ(cut.status, DECODE_TRUNCATED);
        EXPECT_EQ(cut.failed, sample.coding);

        // Bytes after the end: a second gzip member or zstd frame is more
        // of the body; after the others nothing may come.
        const Decoded twice = decode(codingsOf({sample.coding}), coded + coded, 4096);
        if (sample.coding == CODING_GZIP || sample.coding == CODING_ZSTD) {
            EXPECT_EQ(twice.status, DECODE_DONE);
            EXPECT_TRUE(twice.body == text + text);
        } else {
            EXPECT_EQ(twice.status, DECODE_CORRUPT);
        }

        EXPECT_EQ(decode(codingsOf({sample.coding}), "", 1).status, DECODE_DONE)
            << "an empty body has nothing to decode";
    }
    // The inner coding of a stack fails under its own name.
    const std::string inner = encodeWith(Encoder::Gzip, text);
    const Decoded cutInner = decode(codingsOf({CODING_GZIP, CODING_BR}),
                                    encodeWith(Encoder::Brotli, inner.substr(0, 100)), 7);
    EXPECT_EQ(cutInner.status, DECODE_TRUNCATED);
    EXPECT_EQ(cutInner.failed, CODING_GZIP);
    EXPECT_EQ(decode(codingsOf({CODING_DEFLATE}), "x", 1).status, DECODE_TRUNCATED);
}

// A zstd frame that declares 126 bytes and holds a last, empty block: the
// library finds it corrupt only when the frame comes in one piece. The
// library's early formats it reads differently in pieces too.
TEST(ContentDecoder, AZstdFrameShortOfTheSizeItDeclaresIsCorruptInAnyPieces) {
    const std::string frame("\x28\xb5\x2f\xfd\x20\x7e\x01\x00\x00", 9);
    for (const std::size_t piece : {std::size_t{9}, std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(piece);
        const Decoded short_ = decode(codingsOf({CODING_ZSTD}), frame, piece);
        EXPECT_EQ(short_.status, DECODE_CORRUPT);
        EXPECT_EQ(short_.failed, CODING_ZSTD);
    }
    // A frame of the library's format before it was settled is no zstd frame.
    const std::string early("\x27\xb5\x2f\xfd\x00\x12\x00\x00\xc9\x61\x00\xfd", 12);
    for (const std::size_t piece : {early.size(), std::size_t{1}})
        EXPECT_EQ(decode(codingsOf({CODING_ZSTD}), early, piece).status, DECODE_CORRUPT);
    // Frames that say their size, and a skippable one, still decode in any pieces.
    const std::string text = pageText(3000);
    const std::string skippable(std::string("\x50\x2a\x4d\x18\x03\x00\x00\x00", 8) + "abc");
    const std::string coded = encodeWith(Encoder::Zstd, text) + skippable;
    for (const std::size_t piece : {coded.size(), std::size_t{1}, std::size_t{5}}) {
        const Decoded whole = decode(codingsOf({CODING_ZSTD}), coded, piece);
        EXPECT_EQ(whole.status, DECODE_DONE);
        EXPECT_EQ(whole.body, text);
    }
}

TEST(ContentDecoder, BombsStopAtTheCeiling) {
    constexpr std::uint64_t MiB = 1 << 20;
    const std::string zeros64(64 * MiB, '\0');
    const std::string bomb = encodeWith(Encoder::Gzip, zeros64);
    ASSERT_LT(bomb.size(), 200 * 1024u);

    // Up to 16 MiB a body may expand as far as it likes.
    const std::string fifteen = encodeWith(Encoder::Gzip, zeros64.substr(0, 15 * MiB));
    Decoded result = decode(codingsOf({CODING_GZIP}), fifteen, 4096);
    EXPECT_EQ(result.status, DECODE_DONE);
    EXPECT_EQ(result.body.size(), 15 * MiB);

    // Past it, no more than 200 times the coded bytes received so far.
    for (std::size_t piece : {std::size_t{512}, bomb.size()}) {
        SCOPED_TRACE(piece);
        result = decode(codingsOf({CODING_GZIP}), bomb, piece);
        EXPECT_EQ(result.status, DECODE_TOO_LARGE);
        EXPECT_EQ(result.failed, CODING_GZIP);
        EXPECT_EQ(result.decoded, result.body.size());
        EXPECT_GE(result.decoded, 16 * MiB);
        EXPECT_LE(result.decoded, std::max<std::uint64_t>(16 * MiB, 200 * bomb.size()));
    }
    // A large body that compresses as data does passes 16 MiB unhindered.
    const std::string large = pageText(24 * MiB);
    result = decode(codingsOf({CODING_ZSTD}), encodeWith(Encoder::Zstd, large), 64 * 1024);
    EXPECT_EQ(result.status, DECODE_DONE);
    EXPECT_TRUE(result.body == large);

    // A bomb inside another coding stops as well, at the inner coding.
    result = decode(codingsOf({CODING_GZIP, CODING_BR}), encodeWith(Encoder::Brotli, bomb), 4096);
    EXPECT_EQ(result.status, DECODE_TOO_LARGE);
    EXPECT_LE(result.decoded, 16 * MiB);

    // The ceiling in all, whatever the ratio.
    const DecodeCeiling oneMiB{MiB, MiB, 0};
    result = decode(codingsOf({CODING_ZSTD}), encodeWith(Encoder::Zstd, large), 4096, oneMiB);
    EXPECT_EQ(result.status, DECODE_TOO_LARGE);
    EXPECT_EQ(result.decoded, MiB);
    EXPECT_TRUE(result.body == large.substr(0, MiB));
}

TEST(ContentDecoder, StopsWhereTheSinkTakesNoMore) {
    const std::string text = pageText(200 * 1024);
    const Decoded result = decode(codingsOf({CODING_BR}), encodeWith(Encoder::Brotli, text), 100,
                                  DEFAULT_DECODE_CEILING, 10000);
    EXPECT_EQ(result.status, DECODE_STOPPED);
    EXPECT_TRUE(result.body == text.substr(0, 10000));
}

} // namespace
