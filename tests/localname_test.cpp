// Stored names under page requisites and link conversion, and the rules that
// find a stored item again by what is on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>

#include "core/settings.h"
#include "core/url.h"
#include "engine/localname.h"
#include "platform/xattr.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

// Maps one URL by the naming rule that settings.web.convert selects. The result code of
// mapItemPath is dropped: out starts as "(too long)", and the tests expect that very text for a
// path that is refused, so the helper relies on mapItemPath leaving out alone when it fails.
std::string mapped(const Settings& settings, const std::string& url) {
    UrlParts parts;
    parseUrl(url.c_str(), parts);
    std::string out = "(too long)";
    mapItemPath(settings, settings.web.convert, parts, out);
    return out;
}

// Escapes in the path are decoded, but a decoded byte that would upset the name becomes '_': "%2F"
// would split a component, and '|' sets off the "|orig" copies. The query is not decoded, so in
// "cgi?x=1&y=%2F/z" the "%2F" stays as written while the raw '/' turns into '_'.
TEST(LocalName, LinuxNamesAreDecodedAndNeverClimb) {
    Settings settings;
    settings.web.convert = CONVERT_LINUX_NAMES;
    settings.dataPath = "D";
    // A segment is checked for "." and ".." after decoding, so "%2e%2E" and a plain ".." both end
    // as "%2E%2E". "%zz" and "%4" are not complete escapes and are kept as text. The port has no
    // part in the folder's name.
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

// A byte that cannot be stored is written as '%' and two hex digits, whether the URL had it raw or
// escaped: "a:b" and "c%3Ad" both get "%3A". The '?' that starts a query becomes "%3F", but an
// escaped one in the path becomes "%253F", so the two cannot meet.
TEST(LocalName, PortableNamesEscapeWhatOtherFileSystemsRefuse) {
    Settings settings;
    settings.web.convert = CONVERT_PORTABLE_NAMES;
    settings.dataPath = "D";
    // "100%25" keeps its escape and has that '%' escaped in turn, giving "100%2525", while the
    // stray '%' of "x%zz" gives "x%25zz". Of ".." the last dot alone is escaped, which is enough
    // to stop a climb. 'N' is 0x4E and 'n' is 0x6E, hence "CO%4E" and "co%6E.txt". "COM0", "LPT10"
    // and "console" are not device names and stay plain.
    const struct {
        const char* url;
        const char* path;
    } cases[] = {
        {"http://h", "D/h/index.html"},
        {"http://h/my%20docs/", "D/h/my docs/index.html"},
        {"http://h/a:b/c%3Ad", "D/h/a%3Ab/c%3Ad"},
        {"http://h/%3C%3E%22%5C%7C%2A", "D/h/%3C%3E%22%5C%7C%2A"},
        {"http://h/p%00q%1Fr%7Fs%0A", "D/h/p%00q%1Fr%7Fs%0A"},
        {"http://h/a%2Fb/c", "D/h/a%2Fb/c"},
        {"http://h/100%25/x%zz%4", "D/h/100%2525/x%25zz%254"},
        {"http://h/cgi?x=1&y=%2F/z", "D/h/cgi%3Fx=1&y=%252F%2Fz"},
        {"http://h/cgi%3Fx=1", "D/h/cgi%253Fx=1"},
        {"http://h/dir/?x=1", "D/h/dir/index.html%3Fx=1"},
        {"http://h/+&=@#[]", "D/h/+&=@"},
        // Dot segments and names ending in a dot or a blank.
        {"http://h/%2e%2E/x", "D/h/.%2E/x"},
        {"http://h/./a/../b", "D/h/%2E/a/.%2E/b"},
        {"http://h/end./sp%20/.dot", "D/h/end%2E/sp%20/.dot"},
        // Device names, with any extension and in any case; their last
        // character is escaped.
        {"http://h/CON", "D/h/CO%4E"},
        {"http://h/con.txt", "D/h/co%6E.txt"},
        {"http://h/NUL.html", "D/h/NU%4C.html"},
        {"http://h/aux.tar.gz/prn", "D/h/au%78.tar.gz/pr%6E"},
        {"http://h/Com1/lpt9.x/COM0/LPT10/console", "D/h/Com%31/lpt%39.x/COM0/LPT10/console"},
        // The host's folder follows the same rule.
        {"http://[::1]:8080/a", "D/[%3A%3A1]/a"},
        {"http://con/a", "D/co%6E/a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mapped(settings, c.url), c.path) << c.url;
}

// Each escape stands for one byte and every '%' starts one, so no two URLs
// that are told apart share a name ("%4E" and "N" are one URL's spellings).
TEST(LocalName, PortableNamesKeepDistinctUrlsApart) {
    // Each row holds spellings that a careless rule would merge. In the last one "q=%41" and "q=A"
    // must differ because escapes in a query are not decoded: one is stored with "%2541", the
    // other with a plain "A".
    Settings settings;
    settings.web.convert = CONVERT_PORTABLE_NAMES;
    const char* groups[][4] = {
        {"http://h/a%3Fb", "http://h/a?b", "http://h/a%253Fb", "http://h/a%3Fb?"},
        {"http://h/a%25", "http://h/a%", "http://h/a%2525", "http://h/a%2"},
        {"http://h/CON", "http://h/CO%254E", "http://h/CON.", "http://h/con"},
        {"http://h/a.", "http://h/a%252E", "http://h/a", "http://h/a.."},
        {"http://h/a%2Fb", "http://h/a/b", "http://h/a%252Fb", "http://h/a_b"},
        {"http://h/x?q=%41", "http://h/x?q=A", "http://h/x?q=%2541", "http://h/x%3Fq=A"},
    };
    for (const auto& group : groups) {
        // The set drops duplicates, so a collision within a group leaves fewer names than the
        // group has URLs.
        std::set<std::string> names;
        for (const char* url : group)
            names.insert(mapped(settings, url));
        EXPECT_EQ(names.size(), std::size(group)) << group[0];
    }
}

// The default settings leave "%20" undecoded, turn '?' and '&' into dots and refuse a path that is
// too long instead of cutting it.
TEST(LocalName, ClassicNamesStayUnlessLongNamesAreAllowed) {
    Settings classic;
    classic.dataPath = "D";
    EXPECT_EQ(mapped(classic, "http://h/my%20docs/cgi?x=1&y=2"), "D/h/my%20docs/cgi.x=1.y=2");
    const std::string longUrl = "http://h/" + std::string(300, 'a');
    EXPECT_EQ(mapped(classic, longUrl), "(too long)");

    // Fetching requisites allows long names without changing how characters are spelled: the short
    // URL gets the classic name, and the 300-byte component that was refused above is now cut by
    // fitNameComponent.
    Settings requisites;
    requisites.dataPath = "D";
    requisites.web.requisites = REQUISITES_PAGE_SERVER;
    EXPECT_EQ(mapped(requisites, "http://h/my%20docs/cgi?x=1&y=2"), "D/h/my%20docs/cgi.x=1.y=2");
    EXPECT_EQ(mapped(requisites, longUrl), "D/h/" + fitNameComponent(std::string(300, 'a')));
    Settings converting;
    converting.web.convert = 1;
    EXPECT_EQ(urlWidth(converting.web), LONG_URL_WIDTH);
    EXPECT_EQ(urlWidth(classic.web), URL_WIDTH);
    // Each component of 250 bytes fits by itself, so cutting them cannot help. With their slashes
    // the twenty make 20 * 251 = 5020 bytes, more than the 4096 of PATH_MAX on Linux.
    std::string deep = "http://h";
    for (int i = 0; i < 20; ++i)
        deep += "/" + std::string(250, 'a');
    EXPECT_EQ(mapped(requisites, deep), "(too long)") << "longer than PATH_MAX";
}

TEST(LocalName, LongComponentsAreCutWithAHashAndKeepTheirExtension) {
    // Both names have 305 bytes and differ at the 300th alone, which lies beyond the cut. Their
    // fitted forms can therefore differ by the hash only, and that hash has to cover the whole
    // name.
    const std::string a = std::string(300, 'a') + ".html";
    const std::string b = std::string(299, 'a') + "b.html";
    EXPECT_EQ(fitNameComponent("short.html"), "short.html");
    EXPECT_EQ(fitNameComponent(std::string(255, 'x')), std::string(255, 'x'));
    const std::string fitted = fitNameComponent(a);
    // A cut name leaves five bytes free so that an ending added later still fits into one
    // component. A name that fits already, up to 255 bytes, is returned unchanged and has no such
    // reserve.
    EXPECT_LE(fitted.size() + 5, NAME_COMPONENT_MAX) << "room for .html";
    EXPECT_TRUE(fitted.ends_with(".html"));
    // The same input must give the same name on each call, because a later lookup works the name
    // out again from the URL.
    EXPECT_EQ(fitted, fitNameComponent(a));
    EXPECT_NE(fitted, fitNameComponent(b));
    // Not cut inside a UTF-8 sequence.
    std::string wide;
    // Builds 400 bytes out of two-byte characters, so a cut at an odd offset would split one of
    // them.
    while (wide.size() < 400)
        wide += "\xC3\xA9";
    const std::string cut = fitNameComponent(wide);
    // The '~' stands between the kept part and the hash, so an even position means that whole
    // characters were kept. If there were no '~', find would return npos, which is odd, and the
    // check would fail too.
    EXPECT_EQ(cut.find('~') % 2, 0u);
    EXPECT_EQ(htmlVariantPath("D/h/" + fitted), "") << "already .html";
    // Taking off 4 removes "D/h/", which leaves the size of the last component with its ".html".
    EXPECT_LE(htmlVariantPath("D/h/" + fitNameComponent(wide)).size() - 4, NAME_COMPONENT_MAX);
}

// Gives each test an empty directory of its own, so that lookups which depend on what is on disk
// see nothing but the files the test has put there.
class StoredTree : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir("localname");
        // With an empty root, at("h/a") would be "/h/a", a path from the root of the file system.
        // A fatal failure here keeps the test body from running.
        ASSERT_FALSE(root.empty());
    }
    void TearDown() override { fs::remove_all(root); }
    std::string at(const std::string& name) const { return root + "/" + name; }
    // Creates the parent folders directly, without makeItemDirectories, so a test can lay out a
    // tree before the code under test touches it.
    void put(const std::string& name, const std::string& text) const {
        fs::create_directories(fs::path(at(name)).parent_path());
        writeFile(at(name), text);
    }
    std::string root;
};

// "docs" cannot be both a file and the folder of "docs/intro". makeItemDirectories settles this by
// moving the file to "docs/index.html", and the "|orig" copy and the attribute must go with it, or
// the item would lose its original text and its stored date.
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
    // The caller still asks for "docs", since that is what the URL maps to. The lookup has to go
    // on to the index file inside the directory.
    EXPECT_EQ(findStoredFile("/", at("h/docs"), CONVERT_LINUX_NAMES), at("h/docs/index.html"));
    EXPECT_EQ(findStoredFile("/", at("h/docs/intro"), CONVERT_LINUX_NAMES), at("h/docs/intro"));

    // The reverse order: the directory is there first.
    ItemPaths paths = browserItemPaths("/", at("h/docs"), CONVERT_LINUX_NAMES);
    EXPECT_EQ(paths.path, at("h/docs/index.html"));
    EXPECT_EQ(paths.htmlPath, at("h/docs.html")) << "an HTML body keeps its own name";

    // The data directory is the user's: a file there is never moved.
    put("mine", "mine");
    // Here the data directory itself is a file. Moving it to an index file as above would alter
    // something outside the stored tree, so the call must fail and leave the text as it was.
    EXPECT_NE(makeItemDirectories(at("mine"), at("mine/h/x")), 0);
    EXPECT_EQ(readFile(at("mine")), "mine");
}

// The tests for "b", "c" and the two queries ask for a name that does not exist as a file; the
// lookup then finds it with ".html" or ".css" added or as the index of a folder. With no form on
// disk, as for "h/d", the answer is nullopt.
TEST_F(StoredTree, AStoredItemIsFoundByItsNameItsHtmlNameOrItsIndex) {
    put("h/a", "a");
    put("h/b.html", "b");
    put("h/c/index.html", "c");
    put("h/q?x=1.html", "q");
    EXPECT_EQ(findStoredFile("/", at("h/a"), CONVERT_LINUX_NAMES), at("h/a"));
    EXPECT_EQ(findStoredFile("/", at("h/b"), CONVERT_LINUX_NAMES), at("h/b.html"));
    EXPECT_EQ(findStoredFile("/", at("h/c"), CONVERT_LINUX_NAMES), at("h/c/index.html"));
    EXPECT_EQ(findStoredFile("/", at("h/q?x=1"), CONVERT_LINUX_NAMES), at("h/q?x=1.html"));
    EXPECT_EQ(findStoredFile("/", at("h/d"), CONVERT_LINUX_NAMES), std::nullopt);

    put("h/s.php?v=1.css", "s");
    EXPECT_EQ(findStoredFile("/", at("h/s.php?v=1"), CONVERT_LINUX_NAMES), at("h/s.php?v=1.css"));

    // For an item not stored yet the three paths are candidates, one for each kind of body, as the
    // kind is not known before the reply arrives. An empty candidate means that the plain path
    // already has that ending, which is compared without regard to case.
    ItemPaths fresh = browserItemPaths("/", at("h/new"), CONVERT_LINUX_NAMES);
    EXPECT_EQ(fresh.path, at("h/new"));
    EXPECT_EQ(fresh.htmlPath, at("h/new.html"));
    EXPECT_EQ(fresh.cssPath, at("h/new.css"));
    EXPECT_EQ(browserItemPaths("/", at("h/a.CSS"), CONVERT_LINUX_NAMES).cssPath, "")
        << "ends so already";
    // An item that is already stored keeps its place: "h/b" was found as "b.html", so that becomes
    // the plain path and there is no ending left to add.
    ItemPaths known = browserItemPaths("/", at("h/b"), CONVERT_LINUX_NAMES);
    EXPECT_EQ(known.path, at("h/b.html"));
    EXPECT_EQ(known.htmlPath, "");
}

// A page's name is fitted once ".html" is added: a name of 251 to 255 bytes
// fits alone but not with its ending.
TEST_F(StoredTree, AnHtmlNameIsFittedWithItsEnding) {
    for (std::uint32_t rule : {CONVERT_PORTABLE_NAMES, CONVERT_LINUX_NAMES}) {
        Settings settings;
        settings.web.convert = rule;
        settings.dataPath = root;
        std::set<std::string> names;
        // 250 + 5 is exactly 255, the longest component, so this size is stored uncut. From 251 to
        // 255 the ending is what makes the name too long, and at 256 the name is too long even
        // without it.
        for (std::size_t size = 250; size <= 256; ++size) {
            SCOPED_TRACE(std::to_string(rule) + ": " + std::to_string(size));
            // Both rules write into the same root. A letter for each rule keeps the second pass
            // from finding the files of the first.
            const std::string name(size, rule == CONVERT_LINUX_NAMES ? 'l' : 'p');
            const std::string html =
                browserItemPaths("/", mapped(settings, "http://h/" + name), rule).htmlPath;
            const std::string stored = fs::path(html).filename().string();
            EXPECT_LE(stored.size(), NAME_COMPONENT_MAX);
            EXPECT_TRUE(stored.ends_with(".html"));
            if (size <= 250) {
                EXPECT_EQ(stored, name + ".html");
            }
            ASSERT_EQ(makeItemDirectories(root, html), 0);
            writeFile(html, "page");
            // Looks the page up from its URL alone, so the lookup has to fit the name together
            // with ".html" exactly as the writer did. Fitting the bare name first would give
            // another hash.
            EXPECT_EQ(findStoredFile("/", mapped(settings, "http://h/" + name), rule), html);
            names.insert(stored);
        }
        // Seven sizes made of one repeated letter have the same beginning once cut, so it is the
        // hash that keeps them apart.
        EXPECT_EQ(names.size(), 7u);
    }
}

// Under portable names a name that differs from a stored one in case alone
// takes a short hash and is found under it; Linux names keep both plain.
TEST_F(StoredTree, NamesThatDifferInCaseAloneAreKeptApart) {
    // These files stand for items stored earlier. The later names differ from them in case alone,
    // which a file system that ignores case would treat as the same file.
    put("h/page.html", "first");
    put("h/doc.html", "doc");
    put("h/linux.txt", "linux");
    const std::string apart = browserItemPaths("/", at("h/Page.html"), CONVERT_PORTABLE_NAMES).path;
    EXPECT_EQ(apart, caseApartVariant(at("h/Page.html")));
    const std::string name = fs::path(apart).filename().string();
    // "Page~" and ".html" take 5 bytes each, which leaves 8 of the 18 for the hash. The hash goes
    // before the extension so that the file keeps its type.
    EXPECT_TRUE(name.starts_with("Page~") && name.ends_with(".html") && name.size() == 18) << name;
    EXPECT_NE(apart, caseApartVariant(at("h/PAGE.html")));
    writeFile(apart, "second");
    // With both files on disk each spelling must lead to its own one. A lookup that ignored case
    // would return the first page for the second URL.
    EXPECT_EQ(findStoredFile("/", at("h/Page.html"), CONVERT_PORTABLE_NAMES), apart);
    EXPECT_EQ(findStoredFile("/", at("h/page.html"), CONVERT_PORTABLE_NAMES), at("h/page.html"));
    EXPECT_EQ(browserItemPaths("/", at("h/page.html"), CONVERT_PORTABLE_NAMES).path,
              at("h/page.html"))
        << "the first keeps its name";
    EXPECT_EQ(browserItemPaths("/", at("h/Page.html"), CONVERT_PORTABLE_NAMES).path, apart)
        << "and the later one its own";

    // The name an HTML body takes is checked as well.
    const ItemPaths doc = browserItemPaths("/", at("h/Doc"), CONVERT_PORTABLE_NAMES);
    EXPECT_EQ(doc.path, at("h/Doc"));
    EXPECT_EQ(doc.htmlPath, caseApartVariant(at("h/Doc.html")));

    EXPECT_EQ(browserItemPaths("/", at("h/LINUX.txt"), CONVERT_LINUX_NAMES).path,
              at("h/LINUX.txt"));
    EXPECT_EQ(findStoredFile("/", at("h/Linux.txt"), CONVERT_LINUX_NAMES), std::nullopt);
}

// The check and the claim are one step: of two threads placing "a.html" and
// "A.html" in one directory at once, one takes the hash.
TEST_F(StoredTree, NamesOfOneCasePlacedAtOnceAreKeptApart) {
    // Each round uses a fresh directory, so a name claimed in one round cannot decide the next.
    // The rounds are repeated because a single one may not make the two calls overlap.
    for (int round = 0; round < 50; ++round) {
        const std::string lower = at("race" + std::to_string(round) + "/a.html");
        const std::string upper = at("race" + std::to_string(round) + "/A.html");
        std::string first, second;
        std::thread one([&] { first = browserItemPaths("/", lower, CONVERT_PORTABLE_NAMES).path; });
        std::thread two(
            [&] { second = browserItemPaths("/", upper, CONVERT_PORTABLE_NAMES).path; });
        // Each thread writes a string of its own, and both are joined before the strings are read,
        // so the test itself adds no race.
        one.join();
        two.join();
        // A sum of 2 would mean that both threads saw the name as free, and 0 that both gave way.
        // Which one wins is left open.
        EXPECT_EQ((first == lower ? 1 : 0) + (second == upper ? 1 : 0), 1) << round;
        EXPECT_TRUE(first == caseApartVariant(lower) || second == caseApartVariant(upper));
    }
}

// When a tree's names change, a stored item moves to the same form of its
// name under the new ones, with its attributes and original copy; the
// folders it leaves empty go, the data directory stays.
TEST_F(StoredTree, AStoredItemMovesToItsNameUnderTheOtherNames) {
    Settings settings;
    settings.dataPath = root;
    settings.web.convert = CONVERT_PORTABLE_NAMES;
    // Parses the URL and asks where the stored file belongs when the rule changes from one to the
    // other. The result owns its string, so the parts can be freed before it is returned.
    const auto renamed = [&](const char* url, const std::string& stored, std::uint32_t from,
                             std::uint32_t to) {
        UrlParts parts;
        parseUrl(url, parts);
        std::optional<std::string> path = renamedItemPath(settings, parts, stored, from, to);
        freeUrlParts(parts);
        return path;
    };
    // The rows cover an added ".html", an added ".css", a plain name, an index file and a name
    // that is equal under both rules. Each is checked in both directions, so a tree can be
    // switched back.
    const struct {
        const char* url;
        const char* linuxName; // stored under Linux names
        const char* portable;  // its name under portable names
    } rows[] = {
        {"http://h/a:b/c?x=1", "h/a:b/c?x=1.html", "h/a%3Ab/c%3Fx=1.html"},
        {"http://h/s.css?v=2", "h/s.css?v=2.css", "h/s.css%3Fv=2.css"},
        {"http://[::1]/CON", "[..1]/CON", "[%3A%3A1]/CO%4E"},
        {"http://h/d:", "h/d:/index.html", "h/d%3A/index.html"},
        {"http://h/same.html", "h/same.html", "h/same.html"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(renamed(row.url, at(row.linuxName), CONVERT_LINUX_NAMES, CONVERT_PORTABLE_NAMES),
                  at(row.portable));
        EXPECT_EQ(renamed(row.url, at(row.portable), CONVERT_PORTABLE_NAMES, CONVERT_LINUX_NAMES),
                  at(row.linuxName));
    }
    EXPECT_EQ(renamed("http://h/x", at("h/y"), CONVERT_LINUX_NAMES, CONVERT_PORTABLE_NAMES),
              std::nullopt)
        << "stored under no form of its name";

    put("h/a:b/c?x=1.html", "page");
    put("h/a:b/c?x=1.html|orig", "original");
    ASSERT_EQ(setFileAttribute("/", at("h/a:b/c?x=1.html"), "HTTP.LMODIFIED", {'d'}), 0);
    // The listing shows that both files arrived and that no copy stayed behind. "h/a:b" is empty
    // after the move and goes, while "h" still holds the new folder and stays.
    ASSERT_EQ(moveStoredItem(root, at("h/a:b/c?x=1.html"), at("h/a%3Ab/c%3Fx=1.html")), 0);
    EXPECT_EQ(filesBelow(root),
              (std::vector<std::string>{"h/a%3Ab/c%3Fx=1.html", "h/a%3Ab/c%3Fx=1.html|orig"}));
    EXPECT_EQ(getFileAttribute("/", at("h/a%3Ab/c%3Fx=1.html"), "HTTP.LMODIFIED"),
              std::vector<unsigned char>{'d'});
    EXPECT_FALSE(fs::exists(at("h/a:b")));
    put("[..1]/CON", "con");
    ASSERT_EQ(moveStoredItem(root, at("[..1]/CON"), at("[%3A%3A1]/CO%4E")), 0);
    EXPECT_FALSE(fs::exists(at("[..1]")));
    EXPECT_TRUE(fs::is_directory(root));

    put("h/taken", "other");
    put("h/mine", "mine");
    // A target that exists is never overwritten: the call returns EEXIST and both files keep their
    // text.
    EXPECT_EQ(moveStoredItem(root, at("h/mine"), at("h/taken")), EEXIST);
    EXPECT_EQ(readFile(at("h/taken")), "other");
    EXPECT_EQ(readFile(at("h/mine")), "mine");
}

// An older run's original copies are found where it left them, and go once
// read.
TEST_F(StoredTree, AnOriginalCopyIsFoundWhereverARunLeftIt) {
    put("old/p", "converted");
    put("old/p|orig", "earlier");
    EXPECT_EQ(storedOriginalPath("/", at("old/p")), at("old/p|orig"));
    discardOriginalCopy("/", at("old/p"));
    EXPECT_FALSE(fs::exists(at("old/p|orig")));
    EXPECT_EQ(storedOriginalPath("/", at("old/p")), at("old/p"));
    put("new/q", "stored");
    EXPECT_EQ(storedOriginalPath("/", at("new/q")), at("new/q"));
}

// The file a URL is stored in below a data directory.
struct MapRow {
    std::optional<std::string> dataPath;
    const char* url;
    const char* expected;
};

// Runs the rows through mapLocalPath, which takes no settings. The EXPECT checks do not leave the
// loop, so a failing row still frees its parts and the rows after it are tested too.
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

// The port and the fragment are dropped, and the characters ? & < > " | + * become dots, while ':'
// and blanks are kept. A data directory given as "D/" gets a second slash, which Linux treats as
// one.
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

// The brackets make "[..]" an ordinary name, so its dots need no escaping. Several literals may
// share a folder, as "[::]" and "[..]" do, but none can share one with the plain host "..1".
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

// The limit is 261 characters for the whole path. "/h/" adds 3 to the 200 of the data directory
// and the name has uriLength + 2, so 55 gives 260, 56 gives exactly 261 and both pass, while 400
// gives 605 and is refused.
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
            // A refused path must leave out as it was, so that no shortened path can be taken for
            // a result.
            EXPECT_NE(result, 0);
            EXPECT_EQ(out, "untouched");
        }
        freeUrlParts(parts);
    }
}

} // namespace
