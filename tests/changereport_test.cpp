// The change report's lines, whatever bytes a URL holds, and which reports
// the state folder keeps.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "crawl/changereport.h"

namespace {

// Bytes that are not valid UTF-8 come out as U+FFFD, one for each longest piece that could still
// begin a character. E2 82 opens a three-byte character, so it costs one mark; ED cannot be
// followed by A0, so the surrogate ED A0 80 costs three, and the overlong C0 AF costs two.
TEST(ChangeLine, IsOneJsonObjectWhateverBytesTheUrlHolds) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string url;
        std::string urlAsJson; // between the quotes
        std::string decoded;   // what a JSON reader takes the URL for
    } cases[] = {
        {"plain", "http://h/a.txt", "http://h/a.txt", "http://h/a.txt"},
        {"quote and backslash", "http://h/a\"b\\c", "http://h/a\\\"b\\\\c", "http://h/a\"b\\c"},
        {"line ends and controls", "http://h/\n\r\t\x01\x1F", "http://h/\\n\\r\\t\\u0001\\u001f",
         "http://h/\n\r\t\x01\x1F"},
        {"UTF-8 kept", "http://h/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "http://h/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "http://h/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a stray byte", "http://h/\xFFx", "http://h/" + fffd + "x", "http://h/" + fffd + "x"},
        {"a sequence cut short", "http://h/\xE2\x82z", "http://h/" + fffd + "z",
         "http://h/" + fffd + "z"},
        {"a sequence cut by the end", "http://h/\xE2\x82", "http://h/" + fffd, "http://h/" + fffd},
        {"an overlong slash", "http://h/\xC0\xAF", "http://h/" + fffd + fffd,
         "http://h/" + fffd + fffd},
        {"a surrogate", "http://h/\xED\xA0\x80", "http://h/" + fffd + fffd + fffd,
         "http://h/" + fffd + fffd + fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = changeLine(c.url, ItemChange::Changed, 200, "");
        // The exact text pins the order of the keys, the lower-case hex digits, the null for an
        // empty reason and the single newline at the end.
        EXPECT_EQ(line, "{\"url\":\"" + c.urlAsJson +
                            "\",\"state\":\"changed\",\"status\":200,\"reason\":null}\n");
        // Reading the line back shows that the escapes undo themselves; parse would throw on
        // malformed JSON or invalid UTF-8, and takes the closing newline as white space.
        const nlohmann::json parsed = nlohmann::json::parse(line);
        EXPECT_EQ(parsed.at("url"), c.decoded);
    }
}

TEST(ChangeLine, NamesEachStateWithItsStatusAndReasonOrNull) {
    const struct {
        ItemChange change;
        // No status is written as null, and so is an empty reason; a reason with text becomes a
        // quoted string with its own quotes escaped.
        std::optional<int> status;
        const char* reason;
        const char* line;
    } cases[] = {
        {ItemChange::New, 200, "", R"({"url":"u","state":"new","status":200,"reason":null})"},
        {ItemChange::Unchanged, 304, "",
         R"({"url":"u","state":"unchanged","status":304,"reason":null})"},
        {ItemChange::Gone, 410, "", R"({"url":"u","state":"gone","status":410,"reason":null})"},
        {ItemChange::Refused, std::nullopt, "robots.txt \"x\"",
         R"({"url":"u","state":"refused","status":null,"reason":"robots.txt \"x\""})"},
        {ItemChange::Failed, std::nullopt, "network",
         R"({"url":"u","state":"failed","status":null,"reason":"network"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(changeLine("u", c.change, c.status, c.reason), std::string(c.line) + "\n");
}

// Age goes by the time in the name, then by the suffix read as a number: the report without one
// comes first, then -2, then -10, though as text -10 would sort before -2. The result lists the
// surplus reports oldest first.
TEST(ReportsBeyond, LeavesTheNewestByTimeAndNumberAndNothingElse) {
    // Five of these are reports, given out of order. A looser match on the near misses would show
    // in the row that keeps 0, which must return just those five.
    const std::vector<std::string> names = {
        ".",
        "..",
        "journal.db",
        "journal.db-wal",
        "changes.jsonl.part",
        "changes-20270102T101010Z-10.jsonl",
        "changes-20270102T101010Z.jsonl",
        "changes-20270102T101010Z-2.jsonl",
        "changes-20261231T235959Z.jsonl",
        "changes-20270103T000000Z.jsonl",
        // Not the names of reports.
        "changes-20270101T000000Z.jsonl.part",
        "changes-20270101T000000Z-01.jsonl",
        "changes-20270101T000000Z-0.jsonl",
        "changes-20270101T000000Z-.jsonl",
        "changes-20270101T000000.jsonl",
        "changes-2027010xT000000Z.jsonl",
        "changes-20270101T000000Z-2x.jsonl",
        "Changes-20270101T000000Z.jsonl",
    };
    const struct {
        std::size_t keep;
        std::vector<std::string> older;
    } cases[] = {
        {5, {}},
        {4, {"changes-20261231T235959Z.jsonl"}},
        {2,
         {"changes-20261231T235959Z.jsonl", "changes-20270102T101010Z.jsonl",
          "changes-20270102T101010Z-2.jsonl"}},
        {0,
         {"changes-20261231T235959Z.jsonl", "changes-20270102T101010Z.jsonl",
          "changes-20270102T101010Z-2.jsonl", "changes-20270102T101010Z-10.jsonl",
          "changes-20270103T000000Z.jsonl"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        EXPECT_EQ(reportsBeyond(names, c.keep), c.older);
    }
}

TEST(ReportsBeyond, KeepsTwentyOfMany) {
    // Seconds stay within 10 to 34, so the number needs no zero padding to make a valid time.
    const auto name = [](int second) {
        return "changes-20270102T1010" + std::to_string(second) + "Z.jsonl";
    };
    std::vector<std::string> names;
    for (int second = 34; second >= 10; --second)
        names.push_back(name(second));
    // 25 names go in, newest first, and the five oldest come back, which leaves seconds 15 to 34:
    // this holds only while CHANGE_REPORTS_KEPT is 20.
    EXPECT_EQ(reportsBeyond(names, CHANGE_REPORTS_KEPT),
              (std::vector<std::string>{name(10), name(11), name(12), name(13), name(14)}));
}

} // namespace
