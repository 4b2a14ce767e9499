/*
 * Checks how robots.txt text turns into rules and how paths are judged by them, without a server
 * or a file. Each text goes through parseRobots with the program's own product token, and
 * robotsAllowed then answers for single paths. The crawl delay is read from the same parsed rules,
 * while the rules for an unreadable robots.txt come ready-made from robotsDisallowAll. The tests
 * share no state, so their order does not matter.
 */
#include "crawl/robots.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct PathRow {
    const char* path;
    bool allowed;
};

struct RobotsCase {
    const char* name;
    const char* text;
    std::vector<PathRow> paths;
};

TEST(Robots, GroupsRulesAndLongestMatchDecide) {
    const RobotsCase cases[] = {
        {"no rules allow everything", "", {{"/", true}, {"/private/x", true}}},
        {"the star group applies when no group names us",
         "User-agent: *\nDisallow: /private\n",
         {{"/private", false}, {"/private/x.html", false}, {"/privatex", false}, {"/pub", true}}},
        {"our own group replaces the star group",
         "User-agent: *\nDisallow: /\n\nUser-agent: Quillomat\nDisallow: /tmp/\n",
         {{"/", true}, {"/tmp/a", false}, {"/tmpx", true}}},
        {"the token is matched without case and without a version",
         "user-agent: quillomat/0.99\ndisallow: /a\n",
         {{"/a", false}, {"/b", true}}},
        {"other robots' groups are ignored", "User-agent: OtherBot\nDisallow: /\n", {{"/x", true}}},
        {"consecutive agent lines share one group",
         "User-agent: OtherBot\nUser-agent: Quillomat\nDisallow: /shared\n",
         {{"/shared", false}}},
        {"groups for us are merged",
         "User-agent: Quillomat\nDisallow: /a\n\nUser-agent: Quillomat\nDisallow: /b\n",
         {{"/a", false}, {"/b", false}, {"/c", true}}},
        {"the longest match wins",
         "User-agent: *\nDisallow: /docs\nAllow: /docs/public\n",
         {{"/docs/secret", false}, {"/docs/public/x", true}}},
        {"an allow wins a tie",
         "User-agent: *\nDisallow: /page\nAllow: /page\n",
         {{"/page", true}}},
        {"an empty disallow matches nothing", "User-agent: *\nDisallow:\n", {{"/x", true}}},
        {"star and dollar",
         "User-agent: *\nDisallow: /*.pdf$\nDisallow: /*/print\nAllow: /$\nDisallow: /\n",
         {{"/a/b.pdf", false},
          {"/a/b.pdf?x", false},
          {"/x/print/1", false},
          {"/", true},
          {"/index.html", false}}},
        {"comments, blanks and CR LF",
         "# site rules\r\nUser-agent : * # all\r\n  Disallow :  /cgi-bin/ # scripts\r\n",
         {{"/cgi-bin/run", false}, {"/cgi", true}}},
        {"percent escapes compare by meaning",
         "User-agent: *\nDisallow: /a%7eb\nDisallow: /%E4\nDisallow: /c%2fd\n",
         {{"/a~b", false}, {"/a%7Eb", false}, {"/%e4x", false}, {"/c/d", true}, {"/c%2Fd", false}}},
        {"rules before any agent line belong to no group",
         "Disallow: /\nUser-agent: *\n",
         {{"/x", true}}},
        {"robots.txt itself is always allowed",
         "User-agent: *\nDisallow: /\n",
         {{"/robots.txt", true}, {"", false}}},
        {"the query is part of the path",
         "User-agent: *\nDisallow: /search?q=\n",
         {{"/search?q=x", false}, {"/search", true}}},
    };
    for (const RobotsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed once per case and then asked about several paths.
        const RobotsRules rules = parseRobots(c.text, ROBOTS_PRODUCT_TOKEN);
        for (const PathRow& row : c.paths) {
            SCOPED_TRACE(row.path);
            EXPECT_EQ(robotsAllowed(rules, row.path), row.allowed);
        }
    }
}

// The delay is kept in milliseconds, so 0.5 becomes 500. A group of our own outranks the star
// group even with the smaller value, 1 second against 9. The 20-digit number is held to 24 hours,
// 86,400,000 ms, which still fits 32 bits.
TEST(Robots, CrawlDelayComesFromTheChosenGroup) {
    struct Row {
        const char* text;
        // No value means that no usable delay was given, either because it can't be read or
        // because it stands in another robot's group.
        std::optional<std::uint32_t> delayMs;
    } rows[] = {
        {"User-agent: *\nCrawl-delay: 2\n", 2000},
        {"User-agent: *\nCrawl-delay: 0.5\n", 500},
        {"User-agent: *\nCrawl-delay: soon\n", std::nullopt},
        {"User-agent: *\nCrawl-delay: 9\nUser-agent: Quillomat\nCrawl-delay: 1\n", 1000},
        {"User-agent: Other\nCrawl-delay: 5\n", std::nullopt},
        {"User-agent: *\nCrawl-delay: 99999999999999999999\n", 24u * 3600 * 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parseRobots(row.text, ROBOTS_PRODUCT_TOKEN).crawlDelayMs, row.delayMs);
    }
}

TEST(Robots, UnreadableRobotsDisallowAllButItself) {
    const RobotsRules rules = robotsDisallowAll();
    EXPECT_FALSE(robotsAllowed(rules, "/"));
    EXPECT_FALSE(robotsAllowed(rules, "/a/b?c"));
    EXPECT_TRUE(robotsAllowed(rules, "/robots.txt"));
}

TEST(Robots, InputPastTheLimitIsIgnored) {
    std::string text = "User-agent: *\n";
    // One comment line as long as the limit pushes the Disallow past it. Were that rule still
    // read, /x would be refused.
    text += std::string(ROBOTS_MAX_BYTES, '#');
    text += "\nDisallow: /\n";
    EXPECT_TRUE(robotsAllowed(parseRobots(text, ROBOTS_PRODUCT_TOKEN), "/x"));
}

} // namespace
