#include "core/url.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <type_traits>

namespace {

// A copy would point into the other record's buffer.
static_assert(!std::is_copy_constructible_v<UrlParts> && !std::is_copy_assignable_v<UrlParts> &&
              !std::is_move_constructible_v<UrlParts>);

// Keeps a missing part apart from an empty one: nullptr gives (none), "" gives two quotes.
// Returning strings also makes EXPECT_EQ compare the texts, where two char pointers would be
// compared by address.
std::string show(const char* part) {
    return part == nullptr ? "(none)" : std::string("'") + part + "'";
}

// A comparison of two URLs and what it answers for them.
struct PairRow {
    const char* a;
    const char* b;
    int expected;
};

// The answer is compared as an exact int, so a comparison must return 1 for a match and not just
// something other than zero.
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
        int result = 0; // 1: malformed
    };
    const Row rows[] = {
        {"http://www.x.org/a/b.html#top", "http", "www.x.org", 80, "a/b.html", "top"},
        {"http://", "http", nullptr, 80, nullptr, nullptr},
        {"www.x.org/page.html", "www.x.org/page.html", nullptr, 80, nullptr, nullptr},
        {"host:8080/x", "host", nullptr, 80, nullptr, nullptr},
        {"http://h:8080", "http", "h", 8080, nullptr, nullptr},
        // An empty port is the scheme's; one no connection can go to is
        // malformed, never cut down to one it can.
        {"http://h:/x", "http", "h", 80, "x", nullptr},
        {"https://h:/", "https", "h", 443, nullptr, nullptr},
        {"http://h:1/", "http", "h", 1, nullptr, nullptr},
        {"http://h:00080/", "http", "h", 80, nullptr, nullptr},
        {"http://h:65535/x", "http", "h", 65535, "x", nullptr},
        {"http://h:8080?q#f", "http", "h", 8080, nullptr, nullptr},
        {"http://h:0/", "http", "h", 0, nullptr, nullptr, 1},
        {"http://h:65536/x", "http", "h", 0, "x", nullptr, 1},
        {"http://h:70000/x#f", "http", "h", 0, "x", "f", 1},
        {"http://h:99999999999999999999999/x", "http", "h", 0, "x", nullptr, 1},
        {"http://h:12ab/x", "http", "h", 0, "x", nullptr, 1},
        {"http://h:-1/x", "http", "h", 0, "x", nullptr, 1},
        {"http://h:80:80/x", "http", "h", 0, "x", nullptr, 1},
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
        {"http://[::1/x", "http", "[", 0, "x", nullptr, 1},
        {"http://[/x]", "http", "[", 80, "x]", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        UrlParts parts;
        EXPECT_EQ(parseUrl(row.url, parts), row.result);
        EXPECT_EQ(wellFormedUrl(row.url), row.result == 0);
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

TEST(UrlHost, HeaderValueAndLookupName) {
    struct Row {
        const char* url;
        const char* header;
        const char* lookup; // nullptr: refused
    };
    // The header value shows the port only if it differs from the scheme's default, so 443 appears
    // with http and 80 with https. The lookup name drops the brackets, and what they hold must be
    // a plain IPv6 address: a zone, an IPv4 address or text after the closing bracket is refused.
    // The header value is still produced in those cases.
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
        // A marker that shows whether a refused host leaves the caller's string alone.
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
    // A missing scheme is an answer of false too, so null is a permitted argument.
    EXPECT_FALSE(schemeSupported(nullptr));
}

// The examples of RFC 3986 section 5.4, then the forms a Location or a link
// takes on the web.
TEST(ResolveReference, FollowsTheStandardExamples) {
    // The base path is /b/c/d;p, and a relative path replaces what follows its last slash. So
    // "../g" becomes /b/c/../g and then /b/g, and steps above the root are dropped. Dots are
    // removed in the path only, not in a query or fragment. "http:g" counts as absolute although
    // the scheme is the base's own, which is the strict reading of the standard.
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
    // In the last rows the base has no host. "..//evil/x" merges to /a/..//evil/x and shrinks to
    // //evil/x, which after "http:" would read as a host named evil; the "/." put in front keeps
    // it a path. The base's fragment is never inherited, and its query only by a reference that
    // has neither path nor query.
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
    // A base without a scheme can't be resolved against. The output is cleared here, unlike in
    // mapLocalPath, which leaves it as it was on failure.
    EXPECT_NE(resolveReference("/relative/base", "x", out), 0);
    EXPECT_TRUE(out.empty());
    // A scheme starts with a letter and its colon comes before any slash, so "/a:b" and "./a:b"
    // are paths.
    EXPECT_TRUE(hasScheme("https://h/"));
    EXPECT_TRUE(hasScheme("mailto:me@h"));
    EXPECT_FALSE(hasScheme("/a:b"));
    EXPECT_FALSE(hasScheme("./a:b"));
    EXPECT_FALSE(hasScheme("1a:b"));
    EXPECT_FALSE(hasScheme(":b"));
}

TEST(UrlComparisons, SameHostIgnoresCaseSchemeAndPort) {
    // A URL without a host matches nothing, not even itself, as the last two rows show.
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

// Texts that name one resource have one normal form; the rest of the path
// and the query keep their case and bytes.
TEST(NormalizeUrl, GivesTextsOfOneResourceOneForm) {
    const struct {
        const char* url;
        const char* normal;
    } rows[] = {
        {"HTTP://Example.COM/Page.HTML?Q=X", "http://example.com/Page.HTML?Q=X"},
        {"http://h/A.html", "http://h/A.html"},
        {"http://h", "http://h/"},
        {"http://h?q", "http://h/?q"},
        {"  http://h/a", "http://h/a"},
        {"http://h:80/", "http://h/"},
        {"http://h:0080/a", "http://h/a"},
        {"http://h:/a", "http://h/a"},
        {"https://h:443/a", "https://h/a"},
        {"https://h:80/a", "https://h:80/a"},
        {"http://h:443/a", "http://h:443/a"},
        {"http://h:8080", "http://h:8080/"},
        {"ftp://h:80/", "ftp://h:80/"},
        {"http://[FE80::1]:80/", "http://[fe80::1]/"},
        {"http://h/%7e%7E~", "http://h/~~~"},
        // A '%' that begins no escape makes none with the digits decoded after it.
        {"http://h/%%66%31", "http://h/%%661"},
        {"http://h/%41%2d%5F%2E", "http://h/A-_."},
        {"http://h/a%2fb%2Fc", "http://h/a%2Fb%2Fc"},
        {"http://h/%c3%a4?x=%7e&y=%3d%3D", "http://h/%C3%A4?x=~&y=%3D%3D"},
        {"http://h/%zz%4", "http://h/%zz%4"},
        {"http://h/\xC3\xA4 b", "http://h/\xC3\xA4 b"},
        {"http://h/a/../../x", "http://h/x"},
        {"http://h/a/./b/.", "http://h/a/b/"},
        {"http://h/a/%2E%2e/b", "http://h/b"},
        {"http://h/..", "http://h/"},
        {"http://h/a?b/../c", "http://h/a?b/../c"},
        {"http://h/a#Top", "http://h/a"},
        {"http://h#x/y", "http://h/"},
        {"http://b\xC3\xBC"
         "cher.example/",
         "http://xn--bcher-kva.example/"},
        {"http://B\xC3\x9C"
         "CHER.Example:80/",
         "http://xn--bcher-kva.example/"},
        {"http://XN--BCHER-KVA.example/", "http://xn--bcher-kva.example/"},
        {"http://Example.COM./a", "http://example.com./a"},
        {"http://under_score.h/", "http://under_score.h/"},
        {"http://User:Pw@H/", "http://User:Pw@h/"},
        // Malformed, or not a URL of a server: as it stands.
        {"http://H:99999/A", "http://H:99999/A"},
        {"http://H:8x/A", "http://H:8x/A"},
        {"http://b\xFF"
         "cher.example/A",
         "http://b\xFF"
         "cher.example/A"},
        {"http://", "http://"},
        {"http://:80/", "http://:80/"},
        {"http://h\xEF\xBC\x9A"
         "80/",
         "http://h\xEF\xBC\x9A"
         "80/"},
        {"MAILTO:A@B", "MAILTO:A@B"},
        {"no scheme", "no scheme"},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(normalizeUrl(row.url), row.normal);
        EXPECT_EQ(normalizeUrl(row.normal), row.normal);
    }
}

TEST(ParseUrl, AHostWithoutALabelsIsMalformed) {
    EXPECT_TRUE(wellFormedUrl("http://b\xC3\xBC"
                              "cher.example/"));
    EXPECT_FALSE(wellFormedUrl("http://b\xFF"
                               "cher.example/"));
    EXPECT_FALSE(wellFormedUrl("http://a\xE2\x80\x8D"
                               "b.example/"));
}

TEST(TakeUserinfo, SplitsTheCredentialsOffTheAuthority) {
    const struct {
        const char* url;
        const char* left;
        const char* user; // none: the URL has no userinfo
        const char* password;
    } cases[] = {
        {"http://user:pass@host/x", "http://host/x", "user", "pass"},
        {"HTTPS://u:p@host:8443/a/b?q=1#f", "HTTPS://host:8443/a/b?q=1#f", "u", "p"},
        {"http://user@host/", "http://host/", "user", ""},
        {"http://:pw@host", "http://host", "", "pw"},
        {"http://u:p%40ss:w@rd@[::1]/", "http://[::1]/", "u", "p@ss:w@rd"},
        {"http://us%3Aer:p%25@host/", "http://host/", "us:er", "p%"},
        {"http://host/a@b", "http://host/a@b", nullptr, nullptr},
        {"http://host/?u=a@b", "http://host/?u=a@b", nullptr, nullptr},
        {"http://host#a@b", "http://host#a@b", nullptr, nullptr},
        {"mailto:a@b", "mailto:a@b", nullptr, nullptr},
        {"a//u:p@host/", "a//u:p@host/", nullptr, nullptr},
        {"http://", "http://", nullptr, nullptr},
        {"", "", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string url = c.url;
        std::optional<Userinfo> info = takeUserinfo(url);
        EXPECT_EQ(url, c.left);
        ASSERT_EQ(info.has_value(), c.user != nullptr);
        if (info) {
            EXPECT_EQ(info->user, c.user);
            EXPECT_EQ(info->password, c.password);
        }
    }
}
