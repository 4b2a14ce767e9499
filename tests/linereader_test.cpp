/*
 * Checks how the line reader cuts a byte stream into lines, single bytes and blocks, and how it
 * reports the end. The bytes come from memory, in pieces of a chosen size, so a line end can be
 * made to fall between two receives. The reader keeps its position across all three ways of
 * reading, so what one call leaves is where the next goes on.
 */
#include "engine/linereader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/memory_source.h"

namespace {

// The reader over `bytes` in memory, handed over in pieces of `piece` bytes.
struct MemoryReader {
    explicit MemoryReader(const std::string& bytes, std::size_t piece = std::string::npos)
        : source{bytes, piece}, reader(readerOpen(memorySource(source))) {}
    ~MemoryReader() { readerClose(reader); }
    // Must be declared before the reader: members are initialised in this order, and the reader is
    // opened on the source.
    MemorySource source;
    LineReader* reader;
};

TEST(LineReader, CutsLinesAtCrLfLfAndNul) {
    // A size of 4 holds three characters and the closing NUL, so "abcdefg" comes as "abc", "def"
    // and "g".
    const struct {
        const char* name;
        std::string bytes;
        int size;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF and bare LF", "a\r\nb\nc", 100, {"a", "b", "c"}},
        {"CR drops the next byte whatever it is", "a\rXb\r\n", 100, {"a", "b"}},
        {"NUL ends a line", std::string("a\0b\n", 4), 100, {"a", "b"}},
        {"empty lines", "\r\n\n", 100, {"", ""}},
        {"a full buffer splits the line", "abcdefg\n", 4, {"abc", "def", "g"}},
        // The terminator of a line that fills the buffer is left for the next one.
        {"a line that fills the buffer", "abc\nd", 4, {"abc", "", "d"}},
        {"nothing at all", "", 100, {}},
    };
    for (const auto& c : cases) {
        // Whole, and a byte per receive: where the pieces end must not matter.
        for (std::size_t piece : {std::string::npos, std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + (piece == 1 ? ", bytewise" : ""));
            MemoryReader pair(c.bytes, piece);
            std::vector<std::string> lines;
            std::vector<char> out(static_cast<std::size_t>(c.size));
            while (const char* line = readerGetLine(pair.reader, out.data(), c.size)) {
                lines.emplace_back(line);
            }
            EXPECT_EQ(lines, c.lines);
            EXPECT_TRUE(readerAtEnd(pair.reader));
            EXPECT_FALSE(readerFailed(pair.reader));
            EXPECT_EQ(readerGetByte(pair.reader), -1);
        }
    }
}

TEST(LineReader, ReadMixesWithLinesAndEndsAtTheClose) {
    // The literal is split because "\xffb" would be read as one longer hex escape, "b" being a hex
    // digit.
    MemoryReader pair("head\r\n\xff"
                      "body");
    char line[16];
    ASSERT_NE(readerGetLine(pair.reader, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "head");
    // The byte comes back as 255 and not as a negative char, which keeps it apart from the -1 of
    // the end.
    EXPECT_EQ(readerGetByte(pair.reader), 0xFF);
    char block[3];
    EXPECT_EQ(readerRead(pair.reader, block, 3), 3);
    EXPECT_EQ(std::string(block, 3), "bod");
    // A short count is returned for the one byte left; the close is reported by the next call.
    EXPECT_EQ(readerRead(pair.reader, block, 3), 1);
    EXPECT_EQ(readerRead(pair.reader, block, 3), -1);
    EXPECT_TRUE(readerAtEnd(pair.reader));
    EXPECT_FALSE(readerFailed(pair.reader));
}

} // namespace
