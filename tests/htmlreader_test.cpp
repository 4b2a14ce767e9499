/*
 * Gives the page reader and the srcset parser small literal inputs and compares what they find, in
 * order, with an expected list. Two page tests go through refsOf, which flattens each reference to
 * a line of text, so a missing, extra or misplaced one fails the comparison. The tests of byte
 * ranges call readPageRefs themselves, since refsOf drops ranges and places. The srcset test cuts
 * the URLs out of the value by the returned ranges.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/htmlreader.h"
#include "links/srcset.h"

namespace {

// kind, url, element and attribute of each reference: "2 logo.png img.src".
std::vector<std::string> refsOf(const std::string& page, std::string_view charset = "utf-8") {
    std::vector<PageRef> refs;
    readPageRefs(page, charset, refs);
    std::vector<std::string> lines;
    for (const PageRef& ref : refs) {
        // The kind is printed as its number, so renumbering the kinds breaks the expected lines:
        // here a and frame give 1, img 2, embed 3, link 4 and base 5.
        lines.push_back(std::to_string(ref.kind) + " " + ref.url + " " + ref.element + "." +
                        ref.attribute);
    }
    return lines;
}

using Lines = std::vector<std::string>;

} // namespace

TEST(HtmlReader, FindsTagsWhereABrowserDoes) {
    struct Case {
        const char* name;
        std::string page;
        Lines refs;
    };
    const std::string longTag = "<a title=\"" + std::string(300, 'x') + "\" href=far.html>";
    // Links named "no" must stay out of the result. In the escaped script, the inner script tag
    // makes the first end tag close only itself, so the link after it is still script text. The
    // bogus comment of the CDATA case ends at the first ">", the one of href=no. "&copy=3" stays
    // as written because a reference without a semicolon is not decoded before "=" in an
    // attribute.
    const Case cases[] = {
        {"single quotes are quotes", "<a href='a b.html'>", {"1 a b.html a.href"}},
        {"unquoted", "<A HREF=x.html>", {"1 x.html a.href"}},
        {"a > inside a value ends nothing", "<img alt=\"a > b\" src=i.png>", {"2 i.png img.src"}},
        {"references in a query",
         "<a href=\"q?a=1&amp;b=2&copy=3&lt;\">",
         {"1 q?a=1&b=2&copy=3< a.href"}},
        {"comments hide links", "<!-- <a href=no> --><a href=yes>", {"1 yes a.href"}},
        {"a script body is text", "<script>x='<a href=no>'</script><a href=yes>", {"1 yes a.href"}},
        {"a script's escaped script",
         "<script><!--<script></script><a href=no>--></script><a href=yes>",
         {"1 yes a.href"}},
        {"textarea and title are text",
         "<title><a href=no></title><textarea><img src=no></textarea>",
         {}},
        {"no length cut", longTag, {"1 far.html a.href"}},
        {"first of a repeated attribute wins", "<a href=one HREF=two>", {"1 one a.href"}},
        {"blanks around the value go", "<a href=\"  x.html\n\">", {"1 x.html a.href"}},
        {"a fragment is still a reference", "<a href=#top>", {"1 #top a.href"}},
        {"a tag cut by the end of the page is no tag", "<a href=x.html", {}},
        {"svg style is not text", "<svg><style><a href=in-svg></style></svg>", {"1 in-svg a.href"}},
        {"CDATA outside svg is a bogus comment",
         "<![CDATA[<a href=no>]]><a href=yes>",
         {"1 yes a.href"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refsOf(c.page), c.refs) << c.name;
}

TEST(HtmlReader, KnowsWhichAttributesReferToWhat) {
    // Only the first base counts, and it is reported without being applied to the other URLs. The
    // link inside the iframe is text. A rel value is matched word by word whatever its case, so
    // "Shortcut Icon" and "alternate stylesheet" count while a plain alternate does not. A preload
    // counts for a font but not for a fetch, and codebase is joined to code with a slash.
    const std::string page =
        "<base href=http://h/b/><base href=second/>"
        "<frame src=f.html><iframe src=i.html><a href=no></iframe><area href=m.html>"
        "<body background=bg.jpg><embed src=e.swf><object data=o.swf>"
        "<applet codebase=classes code=Clock.class></applet><applet code=Bare.class></applet>"
        "<link rel=\"Shortcut Icon\" href=fav.ico><link rel=alternate href=feed.xml>"
        "<link rel=preload as=font href=f.woff><link rel=preload as=fetch href=no.json>"
        "<link rel=\"alternate stylesheet\" href=alt.css>"
        "<script src=s.js></script><video poster=p.jpg src=v.mp4><source src=v.webm>"
        "<track src=t.vtt></video><audio src=a.ogg></audio>"
        "<input type=IMAGE src=button.png><input type=text src=no.png>";
    const Lines expected = {
        "5 http://h/b/ base.href",  "1 f.html frame.src",
        "1 i.html iframe.src",      "1 m.html area.href",
        "2 bg.jpg body.background", "3 e.swf embed.src",
        "3 o.swf object.data",      "3 classes/Clock.class applet.code",
        "3 Bare.class applet.code", "4 fav.ico link.href",
        "4 f.woff link.href",       "4 alt.css link.href",
        "4 s.js script.src",        "4 p.jpg video.poster",
        "4 v.mp4 video.src",        "4 v.webm source.src",
        "4 t.vtt track.src",        "4 a.ogg audio.src",
        "4 button.png input.src",
    };
    EXPECT_EQ(refsOf(page), expected);
}

TEST(HtmlReader, ReadsStyleAttributesAndBodies) {
    const std::string page = "<style>@import 'a.css'; b { background: url(b.png) }</style>"
                             "<p style=\"background: url(&quot;c&amp;d.png&quot;)\">";
    std::vector<PageRef> refs;
    readPageRefs(page, "utf-8", refs);
    // Fatal, because the lines below index refs and would read past its end if one were missing.
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[0].url, "a.css");
    EXPECT_EQ(refs[0].attribute, "@import");
    EXPECT_EQ(page.substr(refs[0].start, refs[0].end - refs[0].start), "a.css");
    EXPECT_EQ(refs[1].url, "b.png");
    EXPECT_EQ(page.substr(refs[1].start, refs[1].end - refs[1].start), "b.png");
    // In a style attribute the range is one of the decoded value.
    EXPECT_EQ(refs[2].url, "c&d.png");
    EXPECT_EQ(refs[2].place, PLACE_STYLE_ATTRIBUTE);
    EXPECT_EQ(refs[2].element, "p");
    // The decoded value: the URL is at offsets 17 to 24 here, but would start at 22 in the page,
    // where the quote is written as the six bytes of &quot;. Only attributeStart and attributeEnd
    // index the page.
    const std::string value = "background: url(\"c&d.png\")";
    EXPECT_EQ(value.substr(refs[2].start, refs[2].end - refs[2].start), "c&d.png");
    EXPECT_EQ(page.substr(refs[2].attributeStart, refs[2].attributeEnd - refs[2].attributeStart),
              "background: url(&quot;c&amp;d.png&quot;)");
}

TEST(HtmlReader, RangesAreThoseOfTheValueInThePage) {
    // Windows-1252 bytes and references make the decoded text longer than its bytes.
    const std::string page = "<img src=' caf\xE9.png ' srcset=\"a&amp;b.png 1x,\n c.png 2x\">";
    std::vector<PageRef> refs;
    readPageRefs(page, "latin1", refs);
    ASSERT_EQ(refs.size(), 3u);
    // What the ranges must cut out of the page, without the blanks around it. The lengths differ
    // from those of the URLs: the first is 8 bytes in the page and 9 in UTF-8, the second 11 and
    // 7.
    const char* raws[] = {"caf\xE9.png", "a&amp;b.png", "c.png"};
    const char* urls[] = {"caf\xC3\xA9.png", "a&b.png", "c.png"};
    for (std::size_t i = 0; i < refs.size(); ++i) {
        EXPECT_EQ(page.substr(refs[i].start, refs[i].end - refs[i].start), raws[i]) << i;
        EXPECT_EQ(refs[i].url, urls[i]) << i;
        EXPECT_EQ(refs[i].place, PLACE_PAGE);
    }
}

TEST(Srcset, TakesEveryValidCandidate) {
    struct Case {
        const char* value;
        Lines urls;
    };
    // A comma splits candidates only after a blank, a descriptor or at the end of a URL, so
    // "a.png,b.png" is one URL and a data URL keeps its comma. One bad descriptor drops its whole
    // candidate but not the next: two densities, an unknown unit, a height without a width, a
    // negative density or a zero width. Commas in parentheses do not split.
    const Case cases[] = {
        {"a.png", {"a.png"}},
        {"a.png 1x, b.png 2x", {"a.png", "b.png"}},
        {"  a.png 100w,b.png 200w ", {"a.png", "b.png"}},
        {"a.png,b.png", {"a.png,b.png"}},
        {"a.png, b.png,, ,c.png", {"a.png", "b.png", "c.png"}},
        {"data:image/png;base64,xx 1x", {"data:image/png;base64,xx"}},
        {"a.png 1x 2x, b.png", {"b.png"}},
        {"a.png 2q, b.png 1.5x", {"b.png"}},
        {"a.png 50h, b.png 10w 20h", {"b.png"}},
        {"a.png -1x, b.png 0w, c.png 1e1x", {"c.png"}},
        {"a.png (1x, 2x), b.png", {"b.png"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<SrcsetCandidate> candidates;
        parseSrcset(c.value, candidates);
        Lines urls;
        for (const SrcsetCandidate& candidate : candidates)
            urls.push_back(
                std::string(c.value).substr(candidate.start, candidate.end - candidate.start));
        EXPECT_EQ(urls, c.urls) << c.value;
    }
}
