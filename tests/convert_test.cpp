// Rewriting one page or style sheet: each reference in its own context, the
// BASE, the integrity checks, and the local paths a browser opens.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "links/convert.h"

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
        // A local copy loses its integrity check and CORS mode; a remote one keeps them.
        {"<link rel=stylesheet href=s.css integrity=\"sha384-a\" crossorigin>"
         "<script src=t.js integrity=\"sha384-b\" crossorigin></script>",
         "<link rel=stylesheet href=s.css>"
         "<script src=http://h/d/t.js integrity=\"sha384-b\" crossorigin></script>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convertHtml(c.page, PAGE, {}, lookup), c.converted) << c.page;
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
