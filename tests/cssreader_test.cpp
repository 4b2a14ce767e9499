/*
 * Feeds short style sheets to the CSS reader and checks the references it reports and the encoding
 * it settles on. readCssRefs adds to a list of references, each holding the decoded URL and the
 * range it takes up in the source. The two differ as soon as escapes or another encoding are
 * involved, so the tests look at both. sniffCssEncoding is tested by itself, with the encoding it
 * picks then passed to the reader by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/cssreader.h"

TEST(CssReader, FindsUrlsAndImports) {
    struct Case {
        const char* name;
        std::string css;
        // url, then the range's text, per reference
        std::vector<std::string> found;
    };
    // A hex escape swallows one blank after it: "x\29 y\.png" is the URL "x)y.png", while its
    // range keeps the raw text. A blank or a quote inside an unquoted URL voids that token only,
    // and reading goes on to the next one.
    const Case cases[] = {
        {"unquoted", "a { background: url(x.png) }", {"x.png", "x.png"}},
        {"blanks inside", "a{b:url(  x.png\t)}", {"x.png", "x.png"}},
        {"quoted",
         "a{b:url( \"x y.png\" ) c:url('z.png')}",
         {"x y.png", "x y.png", "z.png", "z.png"}},
        {"case of url", "a{b:URL(x.png)}", {"x.png", "x.png"}},
        {"imports",
         "@import \"a.css\";@IMPORT url(b.css) print;@import 'c.css'",
         {"a.css", "a.css", "b.css", "b.css", "c.css", "c.css"}},
        {"a string that is not imported", "a{content:\"x.png\"}", {}},
        {"comments and strings hide url(", "/* url(a) */ a{content:\"url(b)\"}", {}},
        {"hex and char escapes",
         "a{b:url(x\\29 y\\.png) c:url(\"\\41 b\")}",
         {"x)y.png", "x\\29 y\\.png", "Ab", "\\41 b"}},
        {"escaped line end in a string", "a{b:url(\"x\\\ny.png\")}", {"xy.png", "x\\\ny.png"}},
        {"a line end breaks a string", "@import \"a\nb.css\";", {}},
        {"bad url tokens", "a{b:url(x y) c:url(a\"b) d:url(ok.png)}", {"ok.png", "ok.png"}},
        {"escaped function name", "a{b:u\\72l(e.png)}", {"e.png", "e.png"}},
        {"a unit is no function", "a{b:1url(no.png)}", {}},
        {"empty url", "a{b:url()}", {}},
        {"unterminated at the end", "a{b:url(x.png", {"x.png", "x.png"}},
    };
    for (const Case& c : cases) {
        std::vector<PageRef> refs;
        readCssRefs(c.css, ENCODING_UTF8, 0, PageRef{}, refs);
        std::vector<std::string> found;
        for (const PageRef& ref : refs) {
            EXPECT_EQ(ref.kind, PAGE_REF_REQUISITE) << c.name;
            found.push_back(ref.url);
            // The offset passed above is 0, so the range indexes the sheet directly. Quotes and
            // surrounding blanks lie outside it.
            found.push_back(c.css.substr(ref.start, ref.end - ref.start));
        }
        EXPECT_EQ(found, c.found) << c.name;
    }
}

TEST(CssReader, RangesCountFromTheOffsetAndImportsAreMarked) {
    std::vector<PageRef> refs;
    readCssRefs("@import url(a.css); b{c:url(d.png)}", ENCODING_UTF8, 100, PageRef{}, refs);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].attribute, "@import");
    // "@import url(" is 12 characters long, so the URL starts at 100 + 12.
    EXPECT_EQ(refs[0].start, 112u);
    EXPECT_EQ(refs[1].attribute, "url");
}

TEST(CssReader, EncodingOfAStyleSheet) {
    // The byte order mark is 3 bytes long and is skipped. The literal is split because the "a"
    // after \xBF would otherwise be read as another hex digit.
    EXPECT_EQ(sniffCssEncoding("\xEF\xBB\xBF"
                               "a{}",
                               "latin1")
                  .textStart,
              3u);
    EXPECT_EQ(sniffCssEncoding("a{}", "iso-8859-1").encoding, ENCODING_WINDOWS_1252);
    EXPECT_EQ(sniffCssEncoding("@charset \"latin1\";", "").encoding, ENCODING_WINDOWS_1252);
    // Only the exact form with double quotes counts as a charset rule; with single quotes the
    // default, UTF-8, applies.
    EXPECT_EQ(sniffCssEncoding("@charset 'latin1';", "").encoding, ENCODING_UTF8);
    EXPECT_EQ(sniffCssEncoding("a{}", "").encoding, ENCODING_UTF8);
    std::vector<PageRef> refs;
    readCssRefs("a{b:url(caf\xE9.png)}", ENCODING_WINDOWS_1252, 0, PageRef{}, refs);
    ASSERT_EQ(refs.size(), 1u);
    // The byte E9 is an e with acute accent in windows-1252, and the URL is returned in UTF-8,
    // where it takes two bytes.
    EXPECT_EQ(refs[0].url, "caf\xC3\xA9.png");
}
