// Rewriting one page or style sheet: each reference in its own context, the
// BASE, the integrity checks, and the local paths a browser opens.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "links/convert.h"
#include "tests/support/start_tags.h"

namespace {

// Items stored for the test: these URLs, each seen from the page as its path.
LocalLookup storedItems(std::set<std::string> urls) {
    return [urls = std::move(urls)](const std::string& url) -> std::optional<std::string> {
        if (urls.count(url) == 0)
            return std::nullopt;
        return url.substr(url.rfind('/') + 1);
    };
}

const std::string PAGE = "http://h/d/p.html";

TEST(ConvertPage, EachReferenceIsWrittenForItsContext) {
    const LocalLookup lookup = storedItems({"http://h/d/i.png", "http://h/d/s.css"});
    const struct {
        const char* page;
        const char* converted;
    } cases[] = {
        // Not stored: absolute, its '&' a reference in an attribute.
        {"<a href=x?a=1&amp;b=2>", "<a href=http://h/d/x?a=1&amp;b=2>"},
        {"<a href='../x#f'>", "<a href='http://h/x#f'>"},
        {"<img src=\"i.png#z\" srcset=\" i.png 1x,j.png 2x\">",
         "<img src=\"i.png#z\" srcset=\" i.png 1x,http://h/d/j.png 2x\">"},
        {"<img src=\"/d/i.png\">", "<img src=\"i.png\">"},
        // Within the page, other schemes: as they stand.
        {"<a href=\"#top\"><a href=\"\"><a href=\"mailto:a@b\"><a href=\"data:,x\">",
         "<a href=\"#top\"><a href=\"\"><a href=\"mailto:a@b\"><a href=\"data:,x\">"},
        // CSS in an element and in an attribute: no references decoded in the
        // element, quotes and parentheses escaped in the URL.
        {"<style>@import 'x(1).css'; a{b:url(/d/i.png)}</style>",
         "<style>@import 'http://h/d/x%281%29.css'; a{b:url(i.png)}</style>"},
        {"<p style=\"b:url(&quot;/d/i.png&quot;);c:url('k')\">",
         "<p style=\"b:url(&quot;i.png&quot;);c:url(&#39;http://h/d/k&#39;)\">"},
        {"<p style=b:url(/d/i.png)>", "<p style=\"b:url(i.png)\">"},
        {"<p style=b:url(i.png)>", "<p style=b:url(i.png)>"},
        // A LINK that the page does not need to be shown is a link all the same.
        {"<link rel=next href=\"/d/i.png\"><link rel=prev href=\"q.html\">",
         "<link rel=next href=\"i.png\"><link rel=prev href=\"http://h/d/q.html\">"},
        // The BASE is applied and its HREF removed.
        {"<base href=\"../e/\" target=_top><a href=y.html>",
         "<base target=_top><a href=http://h/e/y.html>"},
        // A browser applies it to the references before it as well.
        {"<a href=y.html><base href=\"../e/\">", "<a href=http://h/e/y.html><base>"},
        // A local copy loses its integrity check and CORS mode; a remote one keeps them.
        {"<link rel=stylesheet href=s.css integrity=\"sha384-a\" crossorigin>"
         "<script src=t.js integrity=\"sha384-b\" crossorigin></script>",
         "<link rel=stylesheet href=s.css>"
         "<script src=http://h/d/t.js integrity=\"sha384-b\" crossorigin></script>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convertHtml(c.page, PAGE, {}, lookup), c.converted) << c.page;
}

// Each tag of `converted` has the attributes of the tag of `page`, those
// that `gone` names as "tag/attribute" left out, each value as it was but
// those of the attributes named in `rewritten`.
void expectSameAttributes(const std::string& page, const std::string& converted,
                          const std::set<std::string>& gone,
                          const std::set<std::string>& rewritten) {
    const PageDecoding decoding = sniffPageEncoding(page, {});
    std::vector<StartTag> expected = startTagsOf(page, decoding);
    for (StartTag& tag : expected)
        std::erase_if(tag.attributes, [&](const TagAttribute& attribute) {
            return gone.count(tag.name + "/" + attribute.name) != 0;
        });
    const std::vector<StartTag> tags = startTagsOf(converted, decoding);
    ASSERT_EQ(tags.size(), expected.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(tags[i].name, expected[i].name);
        EXPECT_EQ(tags[i].selfClosing, expected[i].selfClosing) << tags[i].name;
        ASSERT_EQ(tags[i].attributes.size(), expected[i].attributes.size()) << tags[i].name;
        for (std::size_t j = 0; j < tags[i].attributes.size(); ++j) {
            const TagAttribute& attribute = tags[i].attributes[j];
            EXPECT_EQ(attribute.name, expected[i].attributes[j].name);
            if (rewritten.count(attribute.name) == 0) {
                EXPECT_EQ(attribute.value, expected[i].attributes[j].value) << attribute.name;
            }
        }
    }
}

TEST(ConvertPage, OtherAttributesStayByteForByte) {
    const LocalLookup lookup = storedItems({"http://h/d/i.png", "http://h/d/s.css"});
    const std::set<std::string> checks = {"img/integrity", "img/crossorigin", "link/integrity",
                                          "link/crossorigin"};
    const struct {
        const char* page;
        const char* converted;
        std::set<std::string> gone;
    } cases[] = {
        // A name without a value before the BASE HREF and a "=" after it: the
        // "=" would start that name's value, a quote then one that never ends.
        {"<base a href=q ='><a href>", "<base a / ='><a href>", {"base/href"}},
        {"<base href = \"q\" =x>", "<base / =x>", {"base/href"}},
        {"<base href=q>", "<base>", {"base/href"}},
        {"<base href=\"q\"target=_top>", "<base target=_top>", {"base/href"}},
        {"<BASE HREF='q' Target=\"_top\">", "<BASE Target=\"_top\">", {"base/href"}},
        {"<base href=\"a'b\" c='d\"e'>", "<base c='d\"e'>", {"base/href"}},
        // The "/" after an unquoted value stays apart from it; one before the
        // attribute does not come to close the tag.
        {"<base x=1 href=\"q\"/>", "<base x=1 />", {"base/href"}},
        {"<base a/href=q>", "<base a/ >", {"base/href"}},
        {"<base href= >", "<base >", {"base/href"}},
        {"<base a href>", "<base a>", {"base/href"}},
        // A repeat would count once the first is gone, and so would a second BASE.
        {"<base href=q href=r>", "<base>", {"base/href"}},
        {"<base href=q><base href=r target=t>", "<base><base target=t>", {"base/href"}},
        {"<img alt src=i.png integrity=x ='y'>", "<img alt src=i.png / ='y'>", checks},
        {"<img src=i.png CROSSORIGIN crossorigin=use-credentials>", "<img src=i.png>", checks},
        {"<img src=\"/d/i.png\"integrity=\"x\"alt=1>", "<img src=\"i.png\"alt=1>", checks},
        {"<link integrity=x rel=stylesheet href=s.css crossorigin/>",
         "<link rel=stylesheet href=s.css />", checks},
        // A rewrite changes the value alone; a repeat of its name stays.
        {"<a href=x title=\"a b\" href=y>", "<a href=http://h/d/x title=\"a b\" href=y>", {}},
        {"<IMG SRC=/d/i.png ALT='x'/>", "<IMG SRC=i.png ALT='x'/>", {}},
        {"<a class=b href='x'id=c>", "<a class=b href='http://h/d/x'id=c>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const std::string converted = convertHtml(c.page, PAGE, {}, lookup);
        EXPECT_EQ(converted, c.converted);
        expectSameAttributes(c.page, converted, c.gone, {"href", "src"});
    }
}

TEST(ConvertPage, AWindows1252StyleAttributeStaysInItsEncoding) {
    const std::string page = "<meta charset=windows-1252><p style=\"a:url(k) /* \xE9 */\">";
    EXPECT_EQ(convertHtml(page, PAGE, {}, storedItems({})),
              "<meta charset=windows-1252><p style=\"a:url(http://h/d/k) /* &#233; */\">");
}

TEST(ConvertPage, AStyleSheetsReferencesAreConverted) {
    const LocalLookup lookup = storedItems({"http://h/c/f.woff"});
    EXPECT_EQ(convertCss("@import url(\"a b.css\");\n/* url(x) */ src: url( f.woff )",
                         "http://h/c/s.css", lookup),
              "@import url(\"http://h/c/a%20b.css\");\n/* url(x) */ src: url( f.woff )");
}

TEST(ConvertPage, LocalReferencesArePercentEncodedRelativePaths) {
    const struct {
        const char* from;
        const char* to;
        const char* reference;
    } cases[] = {
        {"D/h/a/b.html", "D/h/a/c.html", "c.html"},
        {"D/h/a/b.html", "D/h/x.html", "../x.html"},
        {"D/h/a.html", "D/g/y/z.html", "../g/y/z.html"},
        {"D/h/a.html", "D/h/a.html", "a.html"},
        {"/t/D/h/a.html", "/t/D/h/b/c", "b/c"},
        {"D/h/a.html", "D/h/my docs/q?x=1&y=(2)#%.html",
         "my%20docs/q%3Fx=1%26y=%282%29%23%25.html"},
        {"D/h/a.html", "D/h/a:b.html", "./a:b.html"},
        {"D/h/a.html", "D/h/\xC3\xA9.html", "%C3%A9.html"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relativeReference(c.from, c.to), c.reference) << c.to;
}

} // namespace
