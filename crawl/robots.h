// A server's robots.txt: the rules of the group meant for this program, and
// the test of a path against them (RFC 9309).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The token this program answers to in a "user-agent" line.
inline constexpr std::string_view ROBOTS_PRODUCT_TOKEN = "Quillomat";
// Crawlers must read at least this much of a robots.txt; the rest is ignored.
constexpr std::size_t ROBOTS_MAX_BYTES = 500 * 1024;

struct RobotsRule {
    bool allow;
    std::string pattern; // normalised as paths are, see robotsAllowed
};

struct RobotsRules {
    std::vector<RobotsRule> rules;
    // From a "crawl-delay" line of the chosen groups; not part of the RFC,
    // but widely written. Milliseconds, uncapped.
    std::optional<std::uint32_t> crawlDelayMs;
};

// The rules of every group whose user-agent matches `productToken` (case
// ignored), or else of every "*" group; none when neither exists. Input past
// ROBOTS_MAX_BYTES is ignored.
RobotsRules parseRobots(std::string_view text, std::string_view productToken);
// The rules that stand for a robots.txt that could not be read: everything
// is disallowed.
RobotsRules robotsDisallowAll();
// Whether `pathAndQuery` (the URI as requested, "/" when empty) may be
// fetched: the longest matching pattern decides, an allow winning a tie;
// no match allows. "/robots.txt" is always allowed.
bool robotsAllowed(const RobotsRules& rules, std::string_view pathAndQuery);
