/*
 * Checks which Content-Type values count as HTML: case, outer blanks and parameters are ignored,
 * but the type itself must match whole.
 */
#include "engine/mediatype.h"

#include <gtest/gtest.h>

TEST(MediaType, OnlyTheMediaTypeCounts) {
    // The false rows guard against a prefix match, as in "text/htmlx", and against finding the
    // type inside a parameter of another one.
    const struct {
        const char* contentType;
        bool html;
    } rows[] = {
        {"text/html", true},
        {"TEXT/HTML", true},
        {"text/html; charset=utf-8", true},
        {"  text/html  ;charset=\"x;y\"", true},
        {"\ttext/html\t", true},
        {"application/xhtml+xml", true},
        {"Application/XHTML+XML; charset=utf-8", true},
        {"text/htmlx", false},
        {"text/html5", false},
        {"text/ html", false},
        {"text/plain; note=text/html", false},
        {"text/plain", false},
        {"", false},
        {";", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.contentType);
        EXPECT_EQ(isHtmlMediaType(row.contentType), row.html);
    }
}
