/*
 * Turns the text of a robots.txt into a flat list of rules and tests paths against it. Parsing
 * splits the text into groups, marks whether each names the product token or "*", and merges those
 * that apply, so the later test knows nothing of agents. Patterns are normalised while parsing and
 * paths while testing; both must go through the same function, or one path written in two ways
 * would not match.
 */
#include "crawl/robots.h"

#include <algorithm>

#include "platform/text.h"

namespace {

// One day in milliseconds. It bounds the result of delayMilliseconds and, before the scaling by
// 1000, the count of whole seconds too, so that neither overflows.
constexpr std::uint32_t MAX_CRAWL_DELAY_MS = 24 * 3600 * 1000;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Patterns and paths are compared in one form: an escaped unreserved
// character stands as itself, every other escape in capitals, and bytes that
// a URI cannot hold escaped, so that "/a%7eb", "/a~b" and "/a%7Eb" are one path.
std::string normalised(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // An escape cut short by the end, or with a digit that is not hexadecimal, is no escape:
        // its '%' is copied as it stands.
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            const auto value =
                static_cast<unsigned char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // "%7e" becomes '~', but "%2f" only becomes "%2F": an escaped slash stays distinct
            // from a real one, as an escaped '*' does from the wildcard.
            if (isUnreserved(value))
                out += static_cast<char>(value);
            else
                appendPercentEscape(out, value);
            i += 2;
        } else if (c <= 0x20 || c >= 0x7F) {
            appendPercentEscape(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Whether `pattern` ('*' any run of bytes) matches the whole of `text`. One
// backtrack point is enough for '*' alone, which keeps hostile patterns linear
// in practice and bounded by size(text) * size(pattern).
bool wildcardMatch(std::string_view text, std::string_view pattern) {
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t star = std::string_view::npos;
    std::size_t mark = 0;
    while (i < text.size()) {
        // The star is tested before the literal match, or a '*' in the text would use it up as a
        // plain character.
        if (j < pattern.size() && pattern[j] == '*') {
            star = j++;
            mark = i;
        } else if (j < pattern.size() && pattern[j] == text[i]) {
            ++i;
            ++j;
        } else if (star != std::string_view::npos) {
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < pattern.size() && pattern[j] == '*')
        ++j;
    return j == pattern.size();
}

// A pattern matches from the start of the path; a final '$' anchors its end.
bool ruleMatches(std::string_view path, std::string_view pattern) {
    if (!pattern.empty() && pattern.back() == '$')
        return wildcardMatch(path, pattern.substr(0, pattern.size() - 1));
    // "/fish" is tried as "/fish*" and so matches "/fishing"; "/fish$" matches "/fish" alone.
    std::string open(pattern);
    open += '*';
    return wildcardMatch(path, open);
}

// The product token of a user-agent value: its leading letters, '-' and '_'.
std::string_view agentToken(std::string_view value) {
    if (!value.empty() && value.front() == '*')
        return value.substr(0, 1);
    std::size_t end = 0;
    while (end < value.size()) {
        const char c = value[end];
        const bool tokenChar =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
        if (!tokenChar)
            break;
        ++end;
    }
    return value.substr(0, end);
}

// "1", "2.5": whole and fractional seconds; none for anything else.
std::optional<std::uint32_t> delayMilliseconds(std::string_view value) {
    std::uint64_t ms = 0;
    std::size_t i = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        ms = std::min<std::uint64_t>(ms * 10 + static_cast<unsigned>(value[i] - '0'),
                                     MAX_CRAWL_DELAY_MS);
    if (i == 0)
        return std::nullopt;
    ms *= 1000;
    if (i < value.size() && value[i] == '.') {
        std::uint64_t scale = 100;
        // Digits after the third add nothing, as `scale` has reached 0: "2.5" gives 2000 + 500,
        // "1.2345" gives 1234.
        for (++i; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
            ms += static_cast<unsigned>(value[i] - '0') * scale;
            scale /= 10;
        }
    }
    // Anything left over, such as a unit, voids the whole value.
    if (i != value.size())
        return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, MAX_CRAWL_DELAY_MS));
}

// One or more user-agent lines in a row and the rules under them. Both flags may be set, and they
// must start false because readGroups only ORs into them.
struct Group {
    bool forUs;
    bool forAll;
    std::vector<RobotsRule> rules;
    std::optional<std::uint32_t> crawlDelayMs;
};

std::vector<Group> readGroups(std::string_view text, std::string_view productToken) {
    std::vector<Group> groups;
    bool takingAgents = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        line = line.substr(0, line.find('#'));
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equalsNoCase(key, "user-agent")) {
            // User-agent lines in a row share one group; the first after a rule or a delay opens a
            // new one.
            if (!takingAgents)
                groups.push_back(Group{});
            takingAgents = true;
            const std::string_view token = agentToken(value);
            groups.back().forAll |= token == "*";
            groups.back().forUs |= !token.empty() && equalsNoCase(token, productToken);
            continue;
        }
        const bool allow = equalsNoCase(key, "allow");
        const bool rule = allow || equalsNoCase(key, "disallow");
        const bool delay = equalsNoCase(key, "crawl-delay");
        // Rules before the first user-agent line belong to nobody. Other keys, such as a sitemap,
        // are skipped before `takingAgents` is cleared, so they do not split a run of user-agent
        // lines.
        if ((!rule && !delay) || groups.empty())
            continue;
        takingAgents = false;
        Group& group = groups.back();
        if (delay) {
            if (!group.crawlDelayMs)
                group.crawlDelayMs = delayMilliseconds(value);
        } else if (!value.empty()) {
            // An empty value is a rule that matches nothing.
            group.rules.push_back(RobotsRule{allow, normalised(value)});
        }
    }
    return groups;
}

} // namespace

RobotsRules parseRobots(std::string_view text, std::string_view productToken) {
    text = text.substr(0, ROBOTS_MAX_BYTES);
    const std::vector<Group> groups = readGroups(text, productToken);
    // A group naming the token shuts out every "*" group, even when it holds no rules: an empty
    // Disallow there allows everything.
    const bool anyForUs =
        std::any_of(groups.begin(), groups.end(), [](const Group& g) { return g.forUs; });
    RobotsRules result;
    for (const Group& group : groups) {
        if (anyForUs ? !group.forUs : !group.forAll)
            continue;
        result.rules.insert(result.rules.end(), group.rules.begin(), group.rules.end());
        if (!result.crawlDelayMs)
            result.crawlDelayMs = group.crawlDelayMs;
    }
    return result;
}

RobotsRules robotsDisallowAll() {
    RobotsRules rules;
    rules.rules.push_back(RobotsRule{false, "/"});
    return rules;
}

bool robotsAllowed(const RobotsRules& rules, std::string_view pathAndQuery) {
    const std::string path = normalised(pathAndQuery.empty() ? "/" : pathAndQuery);
    if (path == "/robots.txt")
        return true;
    std::size_t bestLength = 0;
    bool allowed = true;
    bool matched = false;
    for (const RobotsRule& rule : rules.rules) {
        if (!ruleMatches(path, rule.pattern))
            continue;
        // The length is that of the normalised pattern, '*' and '$' included. For "/a/b/c", an
        // allow of "/a/b" (4) beats a disallow of "/a" (2) wherever it stands in the list.
        const std::size_t length = rule.pattern.size();
        if (!matched || length > bestLength) {
            allowed = rule.allow;
            bestLength = length;
            matched = true;
        } else if (length == bestLength && rule.allow) {
            allowed = true;
        }
    }
    return allowed;
}
