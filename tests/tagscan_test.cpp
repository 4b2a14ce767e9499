/*
 * Checks the three steps that lead from a page to its references: nextTagText cuts out the text of
 * each tag, nextToken splits such a text, and scanTag picks the reference out of it. Each helper
 * runs one step over text in memory and returns plain values, which the tests compare with tables
 * or single cases. The last two tests chain the first step to the third. The tables pin odd
 * results along with ordinary ones, so a row that changes means the behaviour has changed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "links/tagscan.h"

namespace {

std::vector<std::string> tagTextsOf(const std::string& page) {
    std::vector<std::string> texts;
    // fmemopen takes a non-const pointer, hence the cast; a stream opened with "r" does not write
    // through it.
    std::FILE* file = fmemopen(const_cast<char*>(page.data()), page.size(), "r");
    if (file == nullptr) {
        ADD_FAILURE() << "fmemopen failed";
        return texts;
    }
    TagReader reader{file, false, 0};
    char tag[TAG_TEXT_SIZE];
    while (nextTagText(reader, tag)) {
        // The text and its closing NUL must both fit in the buffer.
        EXPECT_LT(std::strlen(tag), static_cast<std::size_t>(TAG_TEXT_SIZE));
        texts.emplace_back(tag);
    }
    std::fclose(file);
    return texts;
}

// Takes the text by value because nextToken gets a writable pointer into it. The first call passes
// the text, the later ones pass null and go on from `cursor`, as with strtok_r.
std::vector<std::string> tokensOf(std::string text) {
    std::vector<std::string> tokens;
    char* cursor = nullptr;
    for (char* token = nextToken(text.data(), &cursor); token != nullptr;
         token = nextToken(nullptr, &cursor))
        tokens.emplace_back(token);
    return tokens;
}

struct ScanResult {
    RefKind kind;
    std::string ref;
};

ScanResult scanText(const std::string& text) {
    // scanTag works on a writable array, so the text is copied; snprintf cuts it to the buffer and
    // ends it with a NUL.
    char tag[TAG_TEXT_SIZE] = {};
    std::snprintf(tag, sizeof tag, "%s", text.c_str());
    char applet[APPLET_BUFFER_SIZE];
    std::memset(applet, 'x', sizeof applet); // the scanner must empty it itself
    const char* ref = nullptr;
    RefKind kind = scanTag(tag, applet, &ref);
    if (kind == REF_NONE)
        return {kind, ""};
    // A kind found without a pointer shows as "(none)", so it cannot pass for the empty reference
    // of A HREF="". The string is copied here because `ref` may point into a buffer that ends with
    // this call.
    return {kind, ref != nullptr ? ref : "(none)"};
}

} // namespace

TEST(TagText, CutsTheFileAtAngleBrackets) {
    struct Case {
        const char* name;
        std::string page;
        std::vector<std::string> texts;
    };
    const std::string long300(300, 'x');
    // In "x < y > z" the first '<' opens a tag and the '>' closes it, so " y " counts as one. A CR
    // vanishes only before an LF: "\r\n" leaves a single blank, while "A\rB" keeps its CR. Of the
    // 300 x's 199 are kept and 101 dropped, and reading goes on cleanly with B.
    const Case cases[] = {
        {"text between tags is ignored", "hello <A HREF=x> world </A> end", {"A HREF=x", "/A"}},
        {"line feeds and tabs become blanks", "<IMG\nSRC=a.gif\tALT=b>", {"IMG SRC=a.gif ALT=b"}},
        {"a CR before an LF is not seen", "<IMG\r\nSRC=a.gif>\r\n", {"IMG SRC=a.gif"}},
        {"a lone CR is an ordinary character", "<A\rB>", {"A\rB"}},
        {"a CR at the very end", "<A>\r", {"A"}},
        {"'<' restarts an unfinished tag", "<A HREF=x <IMG SRC=y>", {"IMG SRC=y"}},
        {"'>' outside a tag changes nothing", "a > b <P>", {"P"}},
        {"'<' in text opens a tag the next '>' closes", "x < y > z", {" y "}},
        {"an empty tag is skipped", "<><B>", {"B"}},
        {"a tag open at end of file is dropped", "<A><B HREF=x", {"A"}},
        {"no tags at all", "plain text", {}},
        {"the empty file", "", {}},
        {"a long tag is cut to 199 characters",
         "<" + long300 + "><B>",
         {std::string(199, 'x'), "B"}},
        {"tags inside comments are found", "<!-- <A HREF=c.html> -->", {"A HREF=c.html"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tagTextsOf(c.page), c.texts);
    }
}

TEST(TagText, AfterEndOfFileKeepsReturningFalse) {
    std::string page = "<A>";
    std::FILE* file = fmemopen(page.data(), page.size(), "r");
    ASSERT_NE(file, nullptr);
    TagReader reader{file, false, 0};
    char tag[TAG_TEXT_SIZE];
    EXPECT_TRUE(nextTagText(reader, tag));
    EXPECT_FALSE(nextTagText(reader, tag));
    EXPECT_FALSE(nextTagText(reader, tag));
    // The failed call must empty the buffer, which held "A" after the first one.
    EXPECT_STREQ(tag, "");
    std::fclose(file);
}

TEST(Token, SplitsAtBlanksAndEqualsWithQuotesOnlyAtTheStart) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    // Blanks and '=' both separate, and a run of them counts once: "==A==B" gives A and B. A
    // double quote groups only at the start of a token, so x"y" keeps its quotes, and a single
    // quote is an ordinary character. The ends differ: "A HREF= " yields a last empty token, "A
    // HREF=" yields none.
    const Case cases[] = {
        {"A HREF=x.html", {"A", "HREF", "x.html"}},
        {"a  href = \"x.html\"", {"a", "href", "x.html"}},
        {"IMG SRC=\"my pic.gif\" ALT=y", {"IMG", "SRC", "my pic.gif", "ALT", "y"}},
        {"A HREF=\"\" X", {"A", "HREF", "", "X"}},
        {"A HREF= ", {"A", "HREF", ""}},
        {"A HREF=", {"A", "HREF"}},
        {"A HREF='x.html'", {"A", "HREF", "'x.html'"}},
        {"A HREF=x\"y\"", {"A", "HREF", "x\"y\""}},
        {"A HREF=\"open to the end", {"A", "HREF", "open to the end"}},
        {"A HREF=\"", {"A", "HREF", ""}},
        {"==A==B", {"A", "B"}},
        {"", {}},
        {"   ", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokensOf(c.text), c.tokens);
    }
}

TEST(ScanTag, FindsTheOneReferenceOfEachKnownTag) {
    struct Case {
        const char* text;
        RefKind kind;
        const char* ref;
    };
    // Names match in either case, the first match wins, and '#' cuts the reference. Tokens are not
    // told apart as names or values: in "A TITLE=HREF HREF=x" the value HREF is taken for the
    // attribute, and the token after it, again HREF, becomes the reference. "#top" alone is no
    // reference, yet an empty quoted value is a link. APPLET needs CODEBASE before CODE and joins
    // them with '/', even after a slash: "classes/" gives "classes//Clock.class".
    const Case cases[] = {
        {"A HREF=index.html", REF_LINK, "index.html"},
        {"AREA SHAPE=rect HREF=map.html", REF_LINK, "map.html"},
        {"a href = \"Sub/Page.HTML\"", REF_LINK, "Sub/Page.HTML"},
        {"A HREF=index.html#top", REF_LINK, "index.html"},
        {"A HREF=#top", REF_NONE, ""},
        {"A HREF=\"\"", REF_LINK, ""},
        {"A HREF= ", REF_LINK, ""},
        {"A HREF=", REF_NONE, ""},
        {"A NAME=x", REF_NONE, ""},
        {"A HREF='x.html'", REF_LINK, "'x.html'"},
        {"A HREF=first.html HREF=second.html", REF_LINK, "first.html"},
        {"A TITLE=HREF HREF=x", REF_LINK, "HREF"},
        {"IMG SRC=logo.gif LOWSRC=low.gif", REF_IMAGE, "logo.gif"},
        {"IMG ALT=x", REF_NONE, ""},
        {"BODY BGCOLOR=white BACKGROUND=bg.jpg", REF_IMAGE, "bg.jpg"},
        {"FRAME NAME=main SRC=main.html", REF_LINK, "main.html"},
        {"IFRAME SRC=inner.html", REF_NONE, ""},
        {"EMBED SRC=movie.mov#t", REF_APPLET, "movie.mov"},
        {"APPLET CODEBASE=classes CODE=Clock.class", REF_APPLET, "classes/Clock.class"},
        {"applet codebase=. code=Clock.class", REF_APPLET, "./Clock.class"},
        {"APPLET CODEBASE=classes/ CODE=Clock.class", REF_APPLET, "classes//Clock.class"},
        {"APPLET CODE=Clock.class CODEBASE=classes", REF_NONE, ""},
        {"APPLET CODE=Clock.class", REF_NONE, ""},
        {"APPLET CODEBASE=classes", REF_NONE, ""},
        {"APPLET CODEBASE=#x CODE=y", REF_NONE, ""},
        {"APPLET CODEBASE=c CODE=y.class#z", REF_APPLET, "c/y.class"},
        {"/A", REF_NONE, ""},
        {"!-- A HREF=x --", REF_NONE, ""},
        {"LINK HREF=style.css", REF_NONE, ""},
        {"SCRIPT SRC=code.js", REF_NONE, ""},
        {"P", REF_NONE, ""},
        {" ", REF_NONE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScanResult result = scanText(c.text);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.ref, c.ref);
    }
}

TEST(ScanTag, EmptiesTheAppletBufferOnEveryCall) {
    char tag[TAG_TEXT_SIZE] = "APPLET CODEBASE=a CODE=b";
    char applet[APPLET_BUFFER_SIZE];
    const char* ref = nullptr;
    ASSERT_EQ(scanTag(tag, applet, &ref), REF_APPLET);
    // The first call left a joined path in `applet`; a tag without a reference must still clear
    // it, or the old path would seem to belong to P.
    std::snprintf(tag, sizeof tag, "%s", "P");
    EXPECT_EQ(scanTag(tag, applet, &ref), REF_NONE);
    EXPECT_STREQ(applet, "");
}

TEST(ScanTag, FindsATagSpreadOverLinesOfAFile) {
    // Each CR LF with its indent becomes three blanks, one from the LF and two of its own, which
    // must separate tokens as one blank does.
    const std::vector<std::string> texts = tagTextsOf("<IMG\r\n  ALT=\"a b\"\r\n  SRC=pic.gif>");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(scanText(texts[0]).ref, "pic.gif");
}

TEST(ScanTag, AValueAfterThe199thCharacterIsNotFound) {
    // "A TITLE=" has 8 characters, so with 190 more the text is at 198; the blank is the 199th and
    // HREF is cut off whole.
    const std::string padding(190, 'p');
    const std::vector<std::string> texts = tagTextsOf("<A TITLE=" + padding + " HREF=far.html>");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(scanText(texts[0]).kind, REF_NONE);
}
