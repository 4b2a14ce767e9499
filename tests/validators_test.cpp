/*
 * Checks the functions that judge the header values of an HTTP exchange: which Content-Range is
 * read, which validator goes into If-Range, and which tags and values are fit to be sent back. The
 * first two tests run a table of inputs under a trace that names the failing row; the last goes
 * through lists of accepted and refused values. The tests share no state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/validators.h"

namespace {

// Positions count from zero, so the last byte of a whole of 10 is 9: 5-9/10 is read and 5-10/10
// refused. The long total is refused because it does not fit into 64 bits.
TEST(Validators, ContentRangeIsAByteRangeOfAKnownWhole) {
    const struct {
        const char* text;
        std::optional<ContentRange> range;
    } cases[] = {
        {"bytes 5-9/10", ContentRange{5, 9, 10}},
        {"Bytes 0-0/1", ContentRange{0, 0, 1}},
        {"  bytes 5-9/10  ", ContentRange{5, 9, 10}},
        {"bytes 5-9/*", std::nullopt},
        {"bytes */10", std::nullopt},
        {"bytes 9-5/10", std::nullopt},
        {"bytes 5-10/10", std::nullopt},
        {"bytes -5-9/10", std::nullopt},
        {"bytes 5-9/10x", std::nullopt},
        {"bytes 5 -9/10", std::nullopt},
        {"items 5-9/10", std::nullopt},
        {"bytes 5-9/99999999999999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<ContentRange> range = parseContentRange(c.text);
        // Leaves the test when the two disagree, since the lines below would otherwise read an
        // empty optional.
        ASSERT_EQ(range.has_value(), c.range.has_value());
        if (range) {
            EXPECT_EQ(range->first, c.range->first);
            EXPECT_EQ(range->last, c.range->last);
            EXPECT_EQ(range->complete, c.range->complete);
        }
    }
}

// A weak tag may ask whether a copy is current, never whether bytes go on
// with a part; a date serves only when a second lies between it and the reply.
TEST(Validators, IfRangeTakesAStrongTagOrADateOlderThanTheReply) {
    const std::string older = "Thu, 01 Jan 2026 00:00:00 GMT";
    const std::string served = "Thu, 01 Jan 2026 00:00:01 GMT";
    const struct {
        const char* name;
        std::string etag, lastModified, date, expected;
    } cases[] = {
        {"strong tag", "\"a\"", older, served, "\"a\""},
        {"weak tag, older date", "W/\"a\"", older, served, older},
        {"no tag, a second older", "", older, served, older},
        {"no tag, the same second", "", served, served, ""},
        {"no tag, no Date", "", older, "", ""},
        {"a tag not in quotes", "abc", "", "", ""},
        {"no validator", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ifRangeValidator(c.etag, c.lastModified, c.date), c.expected);
    }
}

TEST(Validators, EntityTagsAndHeaderValuesThatMayGoBack) {
    for (const char* tag : {"\"\"", "\"v1\"", "W/\"v1\"", "\"\xC3\xA9\""})
        EXPECT_TRUE(validEntityTag(tag)) << tag;
    for (const char* tag : {"", "v1", "\"v1", "w/\"v1\"", "\"a\"b\"", "\"a b\"", "W/"})
        EXPECT_FALSE(validEntityTag(tag)) << tag;
    EXPECT_TRUE(weakEntityTag("W/\"v1\""));
    EXPECT_FALSE(weakEntityTag("\"v1\""));
    EXPECT_TRUE(safeHeaderValue("Thu, 01 Jan 2026 00:00:00 GMT"));
    // The third value passes its length, since a constructor that looks for the end would stop at
    // the NUL and test just "a".
    for (const std::string& value :
         {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)})
        EXPECT_FALSE(safeHeaderValue(value));
}

} // namespace
