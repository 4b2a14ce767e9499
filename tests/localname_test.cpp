// Stored names under page requisites and link conversion, and the rules that
// find a stored item again by what is on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/settings.h"
#include "core/url.h"
#include "engine/localname.h"
#include "platform/xattr.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

std::string mapped(const Settings& settings, const std::string& url) {
    UrlParts parts;
    parseUrl(url.c_str(), parts);
    std::string out = "(too long)";
    mapItemPath(settings, parts, out);
    return out;
}

TEST(LocalName, BrowserNamesAreDecodedAndNeverClimb) {
    Settings settings;
    settings.web.convert = 1;
    settings.dataPath = "D";
    const struct {
        const char* url;
        const char* path;
    } cases[] = {
        {"http://h", "D/h/index.html"},
        {"http://h/my%20docs/", "D/h/my docs/index.html"},
        {"http://h/a%2Fb/c", "D/h/a_b/c"},
        {"http://h/%2e%2E/x", "D/h/%2E%2E/x"},
        {"http://h/./a/../b", "D/h/%2E/a/%2E%2E/b"},
        {"http://h/p%7Cq%00r%0As", "D/h/p_q_r_s"},
        {"http://h/cgi?x=1&y=%2F/z", "D/h/cgi?x=1&y=%2F_z"},
        {"http://h/dir/?x=1", "D/h/dir/index.html?x=1"},
        {"http://h/<a>+*\"", "D/h/<a>+*\""},
        {"http://h/%zz%4", "D/h/%zz%4"},
        {"http://[::1]:8080/a", "D/[..1]/a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mapped(settings, c.url), c.path) << c.url;
}

TEST(LocalName, ClassicNamesStayUnlessLongNamesAreAllowed) {
    Settings classic;
    classic.dataPath = "D";
    EXPECT_EQ(mapped(classic, "http://h/my%20docs/cgi?x=1&y=2"), "D/h/my%20docs/cgi.x=1.y=2");
    const std::string longUrl = "http://h/" + std::string(300, 'a');
    EXPECT_EQ(mapped(classic, longUrl), "(too long)");

    Settings requisites;
    requisites.dataPath = "D";
    requisites.web.requisites = REQUISITES_PAGE_SERVER;
    EXPECT_EQ(mapped(requisites, "http://h/my%20docs/cgi?x=1&y=2"), "D/h/my%20docs/cgi.x=1.y=2");
    EXPECT_EQ(mapped(requisites, longUrl), "D/h/" + fitNameComponent(std::string(300, 'a')));
    Settings converting;
    converting.web.convert = 1;
    EXPECT_EQ(urlWidth(converting.web), LONG_URL_WIDTH);
    EXPECT_EQ(urlWidth(classic.web), URL_WIDTH);
    std::string deep = "http://h";
    for (int i = 0; i < 20; ++i)
        deep += "/" + std::string(250, 'a');
    EXPECT_EQ(mapped(requisites, deep), "(too long)") << "longer than PATH_MAX";
}

TEST(LocalName, LongComponentsAreCutWithAHashAndKeepTheirExtension) {
    const std::string a = std::string(300, 'a') + ".html";
    const std::string b = std::string(299, 'a') + "b.html";
    EXPECT_EQ(fitNameComponent("short.html"), "short.html");
    EXPECT_EQ(fitNameComponent(std::string(255, 'x')), std::string(255, 'x'));
    const std::string fitted = fitNameComponent(a);
    EXPECT_LE(fitted.size() + 5, NAME_COMPONENT_MAX) << "room for .html";
    EXPECT_TRUE(fitted.ends_with(".html"));
    EXPECT_EQ(fitted, fitNameComponent(a));
    EXPECT_NE(fitted, fitNameComponent(b));
    // Not cut inside a UTF-8 sequence.
    std::string wide;
    while (wide.size() < 400)
        wide += "\xC3\xA9";
    const std::string cut = fitNameComponent(wide);
    EXPECT_EQ(cut.find('~') % 2, 0u);
    EXPECT_EQ(htmlVariantPath("D/h/" + fitted), "") << "already .html";
    EXPECT_LE(htmlVariantPath("D/h/" + fitNameComponent(wide)).size() - 4, NAME_COMPONENT_MAX);
}

class StoredTree : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir("localname");
        ASSERT_FALSE(root.empty());
    }
    void TearDown() override { fs::remove_all(root); }
    std::string at(const std::string& name) const { return root + "/" + name; }
    void put(const std::string& name, const std::string& text) const {
        fs::create_directories(fs::path(at(name)).parent_path());
        writeFile(at(name), text);
    }
    std::string root;
};

TEST_F(StoredTree, AFileWhoseNameADirectoryNeedsMovesIntoIt) {
    put("h/docs", "docs");
    put("h/docs|orig", "original");
    ASSERT_EQ(setFileAttribute("/", at("h/docs"), "HTTP.LMODIFIED", {'d'}), 0);
    ASSERT_EQ(makeItemDirectories(root, at("h/docs/intro")), 0);
    put("h/docs/intro", "intro");
    EXPECT_EQ(readFile(at("h/docs/index.html")), "docs");
    EXPECT_EQ(readFile(at("h/docs/index.html|orig")), "original");
    EXPECT_EQ(storedOriginalPath("/", at("h/docs/index.html")), at("h/docs/index.html|orig"));
    EXPECT_EQ(getFileAttribute("/", at("h/docs/index.html"), "HTTP.LMODIFIED"),
              std::vector<unsigned char>{'d'});
    EXPECT_EQ(findStoredFile("/", at("h/docs")), at("h/docs/index.html"));
    EXPECT_EQ(findStoredFile("/", at("h/docs/intro")), at("h/docs/intro"));

    // The reverse order: the directory is there first.
    ItemPaths paths = browserItemPaths("/", at("h/docs"));
    EXPECT_EQ(paths.path, at("h/docs/index.html"));
    EXPECT_EQ(paths.htmlPath, at("h/docs.html")) << "an HTML body keeps its own name";

    // The data directory is the user's: a file there is never moved.
    put("mine", "mine");
    EXPECT_NE(makeItemDirectories(at("mine"), at("mine/h/x")), 0);
    EXPECT_EQ(readFile(at("mine")), "mine");
}

TEST_F(StoredTree, AStoredItemIsFoundByItsNameItsHtmlNameOrItsIndex) {
    put("h/a", "a");
    put("h/b.html", "b");
    put("h/c/index.html", "c");
    put("h/q?x=1.html", "q");
    EXPECT_EQ(findStoredFile("/", at("h/a")), at("h/a"));
    EXPECT_EQ(findStoredFile("/", at("h/b")), at("h/b.html"));
    EXPECT_EQ(findStoredFile("/", at("h/c")), at("h/c/index.html"));
    EXPECT_EQ(findStoredFile("/", at("h/q?x=1")), at("h/q?x=1.html"));
    EXPECT_EQ(findStoredFile("/", at("h/d")), std::nullopt);

    put("h/s.php?v=1.css", "s");
    EXPECT_EQ(findStoredFile("/", at("h/s.php?v=1")), at("h/s.php?v=1.css"));

    ItemPaths fresh = browserItemPaths("/", at("h/new"));
    EXPECT_EQ(fresh.path, at("h/new"));
    EXPECT_EQ(fresh.htmlPath, at("h/new.html"));
    EXPECT_EQ(fresh.cssPath, at("h/new.css"));
    EXPECT_EQ(browserItemPaths("/", at("h/a.CSS")).cssPath, "") << "ends so already";
    ItemPaths known = browserItemPaths("/", at("h/b"));
    EXPECT_EQ(known.path, at("h/b.html"));
    EXPECT_EQ(known.htmlPath, "");
}

// Original copies are looked for only in directories that held one when
// first looked into, or that have had one made or moved in since.
TEST_F(StoredTree, AnOriginalCopyIsFoundWhereverARunLeftIt) {
    put("old/p", "converted");
    put("old/p|orig", "earlier");
    EXPECT_EQ(storedOriginalPath("/", at("old/p")), at("old/p|orig"));
    discardOriginalCopy("/", at("old/p"));
    EXPECT_FALSE(fs::exists(at("old/p|orig")));
    EXPECT_EQ(storedOriginalPath("/", at("old/p")), at("old/p"));

    put("new/q", "stored");
    EXPECT_EQ(storedOriginalPath("/", at("new/q")), at("new/q"));
    ASSERT_EQ(keepOriginalCopy("/", at("new/q")), 0);
    EXPECT_EQ(storedOriginalPath("/", at("new/q")), at("new/q|orig"));
    // Conversion puts a new file in place; the original copy is a link to the old one.
    fs::remove(at("new/q"));
    writeFile(at("new/q"), "converted");
    ASSERT_EQ(keepOriginalCopy("/", at("new/q")), 0);
    EXPECT_EQ(readFile(at("new/q|orig")), "stored") << "the first bytes stay the original";
    discardOriginalCopy("/", at("new/q"));
    EXPECT_FALSE(fs::exists(at("new/q|orig")));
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
        // Nor does a host's folder become the state folder, however the host
        // spells its name; hosts moved aside so before move further.
        {"D", "http://.quillomat/journal.db", "D/_.quillomat/journal.db"},
        {"D", "http://+quillomat/x", "D/_.quillomat/x"},
        {"D", "http://_.quillomat/x", "D/__.quillomat/x"},
        {"D", "http://__.quillomat/x", "D/___.quillomat/x"},
        {"D", "http://.QUILLOMAT/x", "D/.QUILLOMAT/x"},
        {"D", "http://.quillomat./x", "D/.quillomat./x"},
        {"D", "http://a_.quillomat/x", "D/a_.quillomat/x"},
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

} // namespace
