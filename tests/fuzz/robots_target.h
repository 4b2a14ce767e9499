// The robots.txt target: any text parses, and the path test stays total.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crawl/robots.h"
#include "tests/fuzz/targets.h"

// The first line is a path to test; the rest is the robots.txt.
inline int fuzzRobots(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = text.find('\n');
    const std::string_view path = text.substr(0, newline);
    const std::string_view robots =
        newline == std::string_view::npos ? text : text.substr(newline + 1);
    const RobotsRules rules = parseRobots(robots, ROBOTS_PRODUCT_TOKEN);
    FUZZ_CHECK(robotsAllowed(rules, "/robots.txt"));
    FUZZ_CHECK(robotsAllowed(rules, path) == robotsAllowed(rules, path));
    for (const RobotsRule& rule : rules.rules)
        FUZZ_CHECK(!rule.pattern.empty());
    return 0;
}
