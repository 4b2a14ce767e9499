#include "core/url.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "tests/support/files.h"

namespace {

// A copy would point into the other record's buffer.
static_assert(!std::is_copy_constructible_v<UrlParts> && !std::is_copy_assignable_v<UrlParts> &&
              !std::is_move_constructible_v<UrlParts>);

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
        {"https://h/a", "https", "h", 443, "a", nullptr},
        {"HTTPS://h", "HTTPS", "h", 443, nullptr, nullptr},
        {"https://h:8443/a#f", "https", "h", 8443, "a", "f"},
        {"ftp://h/f", "ftp", "h", 80, "f", nullptr},
        // An IPv6 literal keeps its brackets; its colons are not a port's.
        {"http://[::1]:8080/x", "http", "[::1]", 8080, "x", nullptr},
        {"https://[2001:db8::1]", "https", "[2001:db8::1]", 443, nullptr, nullptr},
        {"http://[fe80::1%25eth0]/", "http", "[fe80::1%25eth0]", 80, nullptr, nullptr},
        {"http://[::1]#x", "http", "[::1]#x", 80, nullptr, nullptr},
        // Without its closing bracket it is an ordinary (and useless) host.
        {"http://[::1/x", "http", "[", 0, "x", nullptr},
        {"http://[/x]", "http", "[", 80, "x]", nullptr},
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

TEST(MapLocalPath, TakesTheDataDirectoryAsGiven) {
    // Only the names that come from the URL are made safe.
    const MapRow rows[] = {
        {"my+data", "http://h/x+y", "my+data/h/x.y"},
        {"mirror/++/data", "http://h/x", "mirror/++/data/h/x"},
        {"what?/*/a|b", "http://h/", "what?/*/a|b/h/index.html"},
        {"my data/ old ", "http://h/a b", "my data/ old /h/a b"},
        {"../shared/<d>&\"", "http://h/x", "../shared/<d>&\"/h/x"},
    };
    expectMapped(rows);
}

TEST(MapLocalPath, StoresAnIpv6LiteralUnderANameOfItsOwn) {
    // The colons become dots; the brackets, which no DNS name has, stay.
    const MapRow rows[] = {
        {"D", "http://[::1]:8080/a/b.html", "D/[..1]/a/b.html"},
        {"D", "https://[2001:db8::1]/", "D/[2001.db8..1]/index.html"},
        {"D", "http://[::]/x", "D/[..]/x"},
        {"D", "http://[..]/x", "D/[..]/x"},
        {"D", "http://[:]/x", "D/[.]/x"},
        {"D", "http://[+.]/x", "D/[..]/x"},
        {"D", "http://[fe80::1%25eth0]/", "D/[fe80..1%25eth0]/index.html"},
        {"D", "http://..1/x", "D/..1/x"},
    };
    expectMapped(rows);
}

TEST(MapLocalPath, HttpAndHttpsShareOneTree) {
    const MapRow rows[] = {
        {"D", "https://h/a/b.html", "D/h/a/b.html"},
        {"D", "HTTPS://h:8443/a/", "D/h/a/index.html"},
    };
    expectMapped(rows);
}

TEST(UrlHost, HeaderValueAndLookupName) {
    struct Row {
        const char* url;
        const char* header;
        const char* lookup; // nullptr: refused
    };
    const Row rows[] = {
        {"http://h/x", "h", "h"},
        {"http://h:80/x", "h", "h"},
        {"http://h:443/x", "h:443", "h"},
        {"https://h/x", "h", "h"},
        {"HTTPS://h:443/", "h", "h"},
        {"https://h:80/", "h:80", "h"},
        {"http://h:8080", "h:8080", "h"},
        {"http://[::1]/", "[::1]", "::1"},
        {"http://[::1]:8080/", "[::1]:8080", "::1"},
        {"https://[2001:db8::1]:443/", "[2001:db8::1]", "2001:db8::1"},
        {"http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]", "::ffff:127.0.0.1"},
        {"http://[fe80::1%25eth0]/", "[fe80::1%25eth0]", nullptr},
        {"http://[fe80::1%eth0]/", "[fe80::1%eth0]", nullptr},
        {"http://[127.0.0.1]/", "[127.0.0.1]", nullptr},
        {"http://[..1]/", "[..1]", nullptr},
        {"http://[::1]x/", "[::1]x", nullptr},
        {"http://[]/", "[]", nullptr},
        {"http://", "", nullptr},
        {"http://:80/", "", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        UrlParts parts;
        parseUrl(row.url, parts);
        EXPECT_EQ(hostHeaderValue(parts), row.header);
        std::string name = "unchanged";
        int result = hostLookupName(parts, name);
        if (row.lookup != nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(name, row.lookup);
        } else {
            EXPECT_NE(result, 0);
            EXPECT_EQ(name, "unchanged");
        }
        freeUrlParts(parts);
    }
}

TEST(UrlScheme, HttpAndHttpsAreFetched) {
    EXPECT_TRUE(schemeSupported("http"));
    EXPECT_TRUE(schemeSupported("HTTP"));
    EXPECT_TRUE(schemeSupported("https"));
    EXPECT_TRUE(schemeSupported("HTTPS"));
    EXPECT_FALSE(schemeSupported("ftp"));
    EXPECT_FALSE(schemeSupported(""));
    EXPECT_FALSE(schemeSupported(nullptr));
}

// The examples of RFC 3986 section 5.4, then the forms a Location or a link
// takes on the web.
TEST(ResolveReference, FollowsTheStandardExamples) {
    const char* base = "http://a/b/c/d;p?q";
    const struct {
        const char* reference;
        const char* target;
    } rows[] = {
        // Normal examples.
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reference);
        std::string out;
        EXPECT_EQ(resolveReference(base, row.reference, out), 0);
        EXPECT_EQ(out, row.target);
    }
}

TEST(ResolveReference, ResolvesLocationsOfTheWeb) {
    const struct {
        const char* base;
        const char* reference;
        const char* target;
    } rows[] = {
        {"https://h/a/b.html", "/other/page.html", "https://h/other/page.html"},
        {"https://h/a/b.html", "../y.html", "https://h/y.html"},
        {"https://h/a/b.html", "//cdn.h/x", "https://cdn.h/x"},
        {"http://h:8080/a/b", "c", "http://h:8080/a/c"},
        {"http://h", "x.html", "http://h/x.html"},
        {"http://h", "?q", "http://h?q"},
        {"http://h/a#frag", "b", "http://h/b"},
        {"http://h/a?q", "#top", "http://h/a?q#top"},
        {"http://[::1]:8080/a/b", "../c", "http://[::1]:8080/c"},
        {"http://h/a/b", "https://other/x/../y", "https://other/y"},
        {"HTTP://h/a/b", "c", "HTTP://h/a/c"},
        {"  http://h/a/b", "c", "http://h/a/c"},
        // A path cannot turn into a host where there is none.
        {"http:/a/b", "/.//evil/x", "http:/.//evil/x"},
        {"http:/a/b", "..//evil/x", "http:/.//evil/x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.base) + " + " + row.reference);
        std::string out;
        EXPECT_EQ(resolveReference(row.base, row.reference, out), 0);
        EXPECT_EQ(out, row.target);
    }
    std::string out = "unchanged";
    EXPECT_NE(resolveReference("/relative/base", "x", out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(hasScheme("https://h/"));
    EXPECT_TRUE(hasScheme("mailto:me@h"));
    EXPECT_FALSE(hasScheme("/a:b"));
    EXPECT_FALSE(hasScheme("./a:b"));
    EXPECT_FALSE(hasScheme("1a:b"));
    EXPECT_FALSE(hasScheme(":b"));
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
