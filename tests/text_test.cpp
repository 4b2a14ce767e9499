#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

TEST(TextCompare, EndsWithNoCase) {
    struct Row {
        const char* text;
        const char* suffix;
        int expected;
    };
    const Row rows[] = {
        {"D/h/index.html", ".HTML", 1},
        {"D/h/page.HtM", ".HTM", 1},
        {"D/h/pic.gif", ".HTM", 0},
        {"htm", ".HTM", 0},
        {"x.html", "", 1},
        {"", "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " / " + row.suffix);
        EXPECT_EQ(endsWithNoCase(row.text, row.suffix), row.expected);
    }
}
