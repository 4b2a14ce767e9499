/*
 * Checks the incremental decoder for HTTP's chunked coding by feeding it the same bytes split in
 * different ways and expecting the same outcome. decodeInPieces() plays the part of the receiving
 * side: it passes one piece after another to a single decoder, collects the body bytes and stops
 * once the decoder is done or has failed. The table covers accepted and refused codings, and the
 * last test covers input that ends too early.
 */
#include "engine/chunked.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// State is the decoder's last one; leftover stays 0 when the input ran out before the body ended
// or failed.
struct Decoded {
    std::string body;
    ChunkedState state;
    std::size_t leftover; // input bytes after the end of the body
};

// Feeds `wire` in pieces that end at each of `cuts`, as receives would hand
// them out, keeping the undecoded rest of a piece for the next call the way a
// reader does (nothing: every byte of a piece is taken unless the body ends).
Decoded decodeInPieces(const std::string& wire, const std::vector<std::size_t>& cuts) {
    // One decoder serves all pieces, since it has to remember a size line or chunk that a cut left
    // half read.
    ChunkedDecoder decoder;
    Decoded result{"", CHUNK_SIZE, 0};
    std::size_t start = 0;
    std::vector<std::size_t> ends = cuts;
    // The end of the wire closes the last piece, so an empty list of cuts feeds everything at
    // once. The cuts must ascend.
    ends.push_back(wire.size());
    for (std::size_t end : ends) {
        // A copy that may be written to: the decoder leaves the body bytes at the front of the
        // buffer it was given, where they are picked up below.
        std::string piece = wire.substr(start, end - start);
        const ChunkedStep step = chunkedDecode(decoder, piece.data(), piece.size());
        result.body.append(piece.data(), step.bodyBytes);
        if (decoder.state == CHUNK_DONE || decoder.state == CHUNK_FAILED) {
            // Counted from the whole wire, not the piece, so it does not depend on the cuts: with
            // 23 bytes and a body ending after 11, it is 12 for any split.
            result.leftover = wire.size() - (start + step.consumed);
            break;
        }
        EXPECT_EQ(step.consumed, piece.size());
        start = end;
    }
    result.state = decoder.state;
    return result;
}

struct Row {
    const char* name;
    std::string wire;
    std::optional<std::string> body; // none: the coding is refused
    std::size_t leftover;
};

TEST(Chunked, DecodesTheSameWhereverTheReceivesSplitIt) {
    // The size past any disk has 17 hex digits and equals 2 to the power of 64, one more than 64
    // bits hold. The two limit rows are built from the decoder's constants and follow them when
    // they change.
    const Row rows[] = {
        {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", 0},
        {"hex sizes in either case", "a\r\n0123456789\r\nA\r\nabcdefghij\r\n0\r\n\r\n",
         "0123456789abcdefghij", 0},
        {"extensions are ignored", "4;name=value;x=\"q;d\"\r\nwiki\r\n0;last\r\n\r\n", "wiki", 0},
        {"blanks before an extension", "3 ;ext\r\nabc\r\n0\r\n\r\n", "abc", 0},
        {"trailers are read and dropped", "2\r\nok\r\n0\r\nExpires: never\r\nX: y\r\n\r\n", "ok",
         0},
        {"bare line feeds end lines too", "2\nok\n0\n\n", "ok", 0},
        {"data may hold CR LF", "4\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n\r\n", 0},
        {"bytes after the body are left", "1\r\nx\r\n0\r\n\r\nHTTP/1.1 200", "x", 12},
        {"leading zeros", "0003\r\nabc\r\n00\r\n\r\n", "abc", 0},
        {"an empty body", "0\r\n\r\n", "", 0},
        {"no digits", "\r\nabc\r\n0\r\n\r\n", std::nullopt, 0},
        {"a size that is not hex", "1g\r\nx\r\n0\r\n\r\n", std::nullopt, 0},
        {"a negative size", "-1\r\nx\r\n0\r\n\r\n", std::nullopt, 0},
        {"a size past any disk", "10000000000000000\r\n", std::nullopt, 0},
        {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", std::nullopt, 0},
        {"a CR not followed by LF", "2\rok\r\n0\r\n\r\n", std::nullopt, 0},
        {"a size line past its limit", "1;" + std::string(CHUNKED_LINE_LIMIT, 'e') + "\r\n",
         std::nullopt, 0},
        {"trailers past their limit",
         "0\r\n" + std::string(CHUNKED_TRAILER_LIMIT + 1, 't') + "\r\n\r\n", std::nullopt, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::vector<std::size_t>> splits = {{}};
        std::vector<std::size_t> everyByte;
        // A wire of n bytes below 200 runs n + 1 times: whole, with each of its n - 1 single cuts,
        // and byte by byte. Longer rows are fed only whole, which keeps the limit rows quick.
        for (std::size_t cut = 1; cut < row.wire.size() && row.wire.size() < 200; ++cut) {
            splits.push_back({cut});
            everyByte.push_back(cut);
        }
        splits.push_back(everyByte);
        for (const std::vector<std::size_t>& cuts : splits) {
            SCOPED_TRACE(cuts.size() == 1 ? "cut at " + std::to_string(cuts[0])
                                          : std::to_string(cuts.size()) + " cuts");
            const Decoded decoded = decodeInPieces(row.wire, cuts);
            // For a refused coding the state alone counts; body bytes may already have been handed
            // out before the fault was met.
            if (!row.body) {
                EXPECT_EQ(decoded.state, CHUNK_FAILED);
                continue;
            }
            EXPECT_EQ(decoded.state, CHUNK_DONE);
            EXPECT_EQ(decoded.body, *row.body);
            EXPECT_EQ(decoded.leftover, row.leftover);
        }
    }
}

TEST(Chunked, AnUnfinishedBodyIsNeitherDoneNorFailed) {
    // The inputs stop inside the data, before and after its line end, before the blank line that
    // ends the trailers, and inside a trailer. Even "0\r\n" is not done yet, as that blank line is
    // still to come.
    for (const char* wire : {"5\r\nhel", "5\r\nhello", "5\r\nhello\r\n", "0\r\n", "0\r\nX: y"}) {
        SCOPED_TRACE(wire);
        const Decoded decoded = decodeInPieces(wire, {});
        EXPECT_NE(decoded.state, CHUNK_DONE);
        EXPECT_NE(decoded.state, CHUNK_FAILED);
    }
}

} // namespace
