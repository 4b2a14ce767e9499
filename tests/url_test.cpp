#include "engine/url.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <span>
#include <string>

#include "tests/support/files.h"

namespace {

std::string show(const char* part) {
    return part == nullptr ? "(none)" : std::string("'") + part + "'";
}

// The file a URL is stored in below a data directory.
struct MapRow {
    std::optional<std::string> dataPath;
    const char* url;
    const char* expected;
};

void expectMapped(std::span<const MapRow> rows) {
    for (const MapRow& row : rows) {
        SCOPED_TRACE(row.url);
        UrlParts parts;
        parseUrl(row.url, parts);
        std::string out;
        EXPECT_EQ(mapLocalPath(row.dataPath, parts, out), 0);
        EXPECT_EQ(out, row.expected);
        freeUrlParts(parts);
    }
}

// A comparison of two URLs and what it answers for them.
struct PairRow {
    const char* a;
    const char* b;
    int expected;
};

void expectPairs(int (*compare)(const char*, const char*), std::span<const PairRow> rows) {
    for (const PairRow& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        EXPECT_EQ(compare(row.a, row.b), row.expected);
    }
}

} // namespace

TEST(ParseUrl, SplitsEachPart) {
    struct Row {
        const char* url;
        const char* scheme;
        const char* host;
        unsigned port;
        const char* uri;
        const char* fragment;
    };
    const Row rows[] = {
        {"http://www.x.org/a/b.html#top", "http", "www.x.org", 80, "a/b.html", "top"},
        {"http://", "http", nullptr, 80, nullptr, nullptr},
        {"www.x.org/page.html", "www.x.org/page.html", nullptr, 80, nullptr, nullptr},
        {"host:8080/x", "host", nullptr, 80, nullptr, nullptr},
        {"http://h:/x", "http", "h", 0, "x", nullptr},
        {"http://h:8080", "http", "h", 8080, nullptr, nullptr},
        {"http://h:65537/x", "http", "h", 1, "x", nullptr},
        {"http://h:12ab/x", "http", "h", 12, "x", nullptr},
        {"http://h/", "http", "h", 80, nullptr, nullptr},
        {"http://h/#", "http", "h", 80, "", ""},
        {"http://h/a#", "http", "h", 80, "a", ""},
        {"http://h/cgi?x=1#f#g", "http", "h", 80, "cgi?x=1", "f#g"},
        {"   http://h/a ", "http", "h", 80, "a ", nullptr},
        {"\thttp://h/", "\thttp", "h", 80, nullptr, nullptr},
        {"http://h#x/y", "http", "h#x", 80, "y", nullptr},
        {"http:/h/x", "http", nullptr, 80, nullptr, nullptr},
        {"", "", nullptr, 80, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        UrlParts parts;
        EXPECT_EQ(parseUrl(row.url, parts), 0);
        EXPECT_EQ(show(parts.scheme), show(row.scheme));
        EXPECT_EQ(show(parts.host), show(row.host));
        EXPECT_EQ(parts.port, row.port);
        EXPECT_EQ(show(parts.uri), show(row.uri));
        EXPECT_EQ(show(parts.fragment), show(row.fragment));
        freeUrlParts(parts);
        EXPECT_EQ(parts.scheme, nullptr);
        EXPECT_TRUE(parts.buffer.empty());
    }
}

TEST(MapLocalPath, MapsHostAndPathUnderDataDirectory) {
    const MapRow rows[] = {
        {"D", "http://h", "D/h/index.html"},
        {"D", "http://h/", "D/h/index.html"},
        {"D", "http://h/a/b/", "D/h/a/b/index.html"},
        {"D", "http://h:8080/a/b.html#frag", "D/h/a/b.html"},
        {"D", "http://h/cgi?x=1&y=2", "D/h/cgi.x=1.y=2"},
        {"D", "http://h/<a>\"b|c+d*e", "D/h/.a..b.c.d.e"},
        {"D", "http://h/a:b%20c=d e", "D/h/a:b%20c=d e"},
        {"D", "http://h/Mixed/CASE.Html", "D/h/Mixed/CASE.Html"},
        {"D/", "http://h/x", "D//h/x"},
        {"my+data", "http://h/x", "my.data/h/x"},
        {std::nullopt, "http://h/x/y", "h/x/y"},
        // A backslash is an ordinary character of a Linux file name.
        {"D", "http://h/a\\..\\b", "D/h/a\\..\\b"},
        {"D", "http://h/a//b", "D/h/a//b"},
        // Percent escapes are not decoded, so an encoded climb stays a name.
        {"D", "http://h/%2E%2E/x", "D/h/%2E%2E/x"},
    };
    expectMapped(rows);
}

TEST(MapLocalPath, NeverLeavesTheDataDirectory) {
    const MapRow rows[] = {
        {"D", "http://h/../../etc/passwd", "D/h/%2E%2E/%2E%2E/etc/passwd"},
        {"D", "http://h/a/./b/..", "D/h/a/%2E/b/%2E%2E"},
        {"D", "http://h/a/../", "D/h/a/%2E%2E/index.html"},
        {"D", "http://../x", "D/%2E%2E/x"},
        {"D", "http://./x", "D/%2E/x"},
        {"D", "http://..:80/", "D/%2E%2E/index.html"},
        {std::nullopt, "http://:80/etc/passwd", "_/etc/passwd"},
        {std::nullopt, "http://../../x", "%2E%2E/%2E%2E/x"},
        // Characters that become dots must not form a climb afterwards.
        {"D", "http://h/.*/x", "D/h/%2E%2E/x"},
        {"D", "http://h/*?/x", "D/h/%2E%2E/x"},
        {"D", "http://+./x", "D/%2E%2E/x"},
        // An empty data directory is the current directory, not the root.
        {"", "http://h/x", "h/x"},
    };
    expectMapped(rows);
}

TEST(MapLocalPath, RefusesPathLongerThanTheField) {
    std::string dataPath(200, 'd');
    for (std::size_t uriLength : {55u, 56u, 400u}) {
        SCOPED_TRACE(uriLength);
        // "D/h/" plus the path: 200 + 3 + 1 + uriLength characters.
        std::string url = "http://h/" + std::string(uriLength + 2, 'p');
        UrlParts parts;
        parseUrl(url.c_str(), parts);
        std::string out = "untouched";
        int result = mapLocalPath(dataPath, parts, out);
        if (200 + 3 + uriLength + 2 <= 261) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(out.size(), 200 + 3 + uriLength + 2);
        } else {
            EXPECT_NE(result, 0);
            EXPECT_EQ(out, "untouched");
        }
        freeUrlParts(parts);
    }
}

TEST(UrlComparisons, SameHostIgnoresCaseSchemeAndPort) {
    const PairRow rows[] = {
        {"http://Host.ORG/a", "http://host.org:8080/b", 1},
        {"http://h/a", "ftp://h/b", 1},
        {"http://h/a", "http://other/a", 0},
        {"http://h/a", "/a", 0},
        {"http://", "http://", 0},
        {"h/a", "h/a", 0},
    };
    expectPairs(sameHost, rows);
}

TEST(UrlComparisons, WithinDirectoryMatchesSlashPrefixes) {
    const PairRow rows[] = {
        {"http://h/dir/page.html", "http://h/dir/sub/x.html", 1},
        {"http://h/dir/page.html", "http://h/dir/other.html", 1},
        {"http://h/dir/page.html", "http://h/other.html", 0},
        {"http://h/dir/page.html", "http://h/directory/x", 0},
        {"http://h/dir/", "http://h/DIR/x", 1},
        {"http://h", "http://elsewhere/x", 1},
        {"http://h/dir/", "http://h/dir", 0},
        {"nodir", "nodir", 0},
        {"http://h/a/b/c", "", 0},
    };
    expectPairs(withinDirectory, rows);
}

TEST(UrlComparisons, EndsWithNoCase) {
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

TEST(MakeParentDirectories, CreatesEveryMissingLevel) {
    const std::string root = makeTempDir("url");
    ASSERT_FALSE(root.empty());
    std::string file = root + "/h/a/b/index.html";
    EXPECT_EQ(makeParentDirectories(file), 0);
    struct stat info {};
    ASSERT_EQ(stat((root + "/h/a/b").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_NE(stat(file.c_str(), &info), 0) << "only directories are made";
    EXPECT_EQ(makeParentDirectories(file), 0) << "existing directories are fine";
}

TEST(MakeParentDirectories, FileInTheWayIsLeftAlone) {
    const std::string root = makeTempDir("url");
    ASSERT_FALSE(root.empty());
    writeFile(root + "/h", "a stored file");
    EXPECT_EQ(makeParentDirectories(root + "/h/a/x.html"), 0);
    struct stat info {};
    ASSERT_EQ(stat((root + "/h").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(makeParentDirectories("no-separator"), 0);
}
