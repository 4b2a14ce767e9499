#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "links/tagscan.h"

namespace {

std::vector<std::string> tagTextsOf(const std::string& page) {
    std::vector<std::string> texts;
    std::FILE* file = fmemopen(const_cast<char*>(page.data()), page.size(), "r");
    if (file == nullptr) {
        ADD_FAILURE() << "fmemopen failed";
        return texts;
    }
    std::string tag;
    while (nextTagText(file, tag))
        texts.push_back(tag);
    std::fclose(file);
    return texts;
}

struct ScanResult {
    RefKind kind;
    std::string ref;
};

ScanResult scanText(std::string_view text) {
    std::string ref = "stale";
    RefKind kind = scanTag(text, ref);
    return {kind, kind == REF_NONE ? "" : ref};
}

} // namespace

TEST(TagText, CutsTheFileAtAngleBrackets) {
    struct Case {
        const char* name;
        std::string page;
        std::vector<std::string> texts;
    };
    const std::string longest(TAG_TEXT_MAX, 'x');
    const Case cases[] = {
        {"text between tags is ignored", "hello <A HREF=x> world </A> end", {"A HREF=x", "/A"}},
        {"line ends and tabs are kept", "<IMG\r\nSRC=a.gif\tALT=b>", {"IMG\r\nSRC=a.gif\tALT=b"}},
        {"'<' restarts an unfinished tag", "<A HREF=x <IMG SRC=y>", {"IMG SRC=y"}},
        {"'>' outside a tag changes nothing", "a > b <P>", {"P"}},
        {"'<' in text opens a tag the next '>' closes", "x < y > z", {" y "}},
        {"an empty tag is skipped", "<><B>", {"B"}},
        {"a tag open at end of file is dropped", "<A><B HREF=x", {"A"}},
        {"no tags at all", "plain text", {}},
        {"the empty file", "", {}},
        {"tags inside comments are found", "<!-- <A HREF=c.html> -->", {"A HREF=c.html"}},
        {"a tag of the longest length is read whole", "<" + longest + "><B>", {longest, "B"}},
        {"a longer tag is passed over, not cut", "<" + longest + "y><B>", {"B"}},
        {"'<' after a long run starts a tag of its own", "<" + longest + "y<C>", {"C"}},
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
    std::string tag;
    EXPECT_TRUE(nextTagText(file, tag));
    EXPECT_FALSE(nextTagText(file, tag));
    EXPECT_FALSE(nextTagText(file, tag));
    EXPECT_EQ(tag, "");
    std::fclose(file);
}

TEST(ScanTag, FindsTheOneReferenceOfEachKnownTag) {
    struct Case {
        const char* text;
        RefKind kind;
        const char* ref;
    };
    const Case cases[] = {
        {"A HREF=index.html", REF_LINK, "index.html"},
        {"AREA SHAPE=rect HREF=map.html", REF_LINK, "map.html"},
        {"a/href=x.html", REF_LINK, "x.html"},
        {"A\nHREF=x.html\r\nTITLE=y", REF_LINK, "x.html"},
        {"A HREF=index.html#top", REF_LINK, "index.html#top"},
        {"A HREF", REF_LINK, ""},
        {"A NAME=x", REF_NONE, ""},
        {"A HREF=first.html HREF=second.html", REF_LINK, "first.html"},
        {"IMG SRC=logo.gif LOWSRC=low.gif", REF_IMAGE, "logo.gif"},
        {"IMG ALT=x", REF_NONE, ""},
        {"BODY BGCOLOR=white BACKGROUND=bg.jpg", REF_IMAGE, "bg.jpg"},
        {"FRAME NAME=main SRC=main.html", REF_LINK, "main.html"},
        {"IFRAME SRC=inner.html", REF_NONE, ""},
        {"EMBED SRC=movie.mov#t", REF_APPLET, "movie.mov#t"},
        {"APPLET CODEBASE=classes CODE=Clock.class", REF_APPLET, "classes/Clock.class"},
        {"applet codebase=. code=Clock.class", REF_APPLET, "./Clock.class"},
        {"APPLET CODEBASE=classes/ CODE=Clock.class", REF_APPLET, "classes/Clock.class"},
        {"APPLET CODE=Clock.class CODEBASE=classes", REF_APPLET, "classes/Clock.class"},
        {"APPLET CODEBASE=\"\" CODE=Clock.class", REF_APPLET, "Clock.class"},
        {"APPLET CODE=Clock.class", REF_NONE, ""},
        {"APPLET CODEBASE=classes", REF_NONE, ""},
        {"/A", REF_NONE, ""},
        {"!-- A HREF=x --", REF_NONE, ""},
        {" A HREF=x", REF_NONE, ""},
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

// Values as a browser reads them: the quotes are not part of the value, and
// an attribute's value is never taken for an attribute's name.
TEST(ScanTag, ReadsQuotedAndUnquotedValues) {
    struct Case {
        std::string text;
        const char* ref;
    };
    const Case cases[] = {
        {"A HREF=\"my pic.gif\"", "my pic.gif"},
        {"A HREF='x.html'", "x.html"},
        {"A HREF='say \"hi\".html'", "say \"hi\".html"},
        {"A HREF=\"it's.html\"", "it's.html"},
        {"a href = \"Sub/Page.HTML\"", "Sub/Page.HTML"},
        {"A HREF=\"\"", ""},
        {"A HREF= ", ""},
        {"A HREF=x\"y\"", "x\"y\""},
        {"A HREF=\"open to the end", "open to the end"},
        {"A TITLE=\"t\"HREF=x.html", "x.html"},
        {"A TITLE=HREF HREF=x.html", "x.html"},
        {"A TITLE=\"HREF=y.html\" HREF=x.html", "x.html"},
        {"A TITLE='a b' HREF=x.html", "x.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScanResult result = scanText(c.text);
        EXPECT_EQ(result.kind, REF_LINK);
        EXPECT_EQ(result.ref, c.ref);
    }
}

TEST(ScanTag, DecodesCharacterReferences) {
    struct Case {
        std::string text;
        const char* ref;
    };
    const Case cases[] = {
        {"A HREF=\"a?b=1&amp;c=2\"", "a?b=1&c=2"},
        {"A HREF='&lt;&#47;&#x2F;'", "<//"},
        {"A HREF=caf&eacute;.html", "caf\xC3\xA9.html"},
        {"A HREF=&amp", "&"},
        // A legacy name before "=" is query text, not a reference.
        {"A HREF=a?x=1&copy=2", "a?x=1&copy=2"},
        {"A HREF=a&unknown;b", "a&unknown;b"},
        {"A HREF=\"a&#0;b\"", "a\xEF\xBF\xBD"
                              "b"},
        {std::string("A HREF=a\0b", 10), "a\xEF\xBF\xBD"
                                         "b"},
        {"APPLET CODEBASE=c&amp;d CODE=&quot;e", "c&d/\"e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(scanText(c.text).ref, c.ref);
    }
}

TEST(ScanTag, FindsATagSpreadOverLinesOfAFile) {
    // Each CR LF with its indent becomes three blanks, one from the LF and two of its own, which
    // must separate tokens as one blank does.
    const std::vector<std::string> texts = tagTextsOf("<IMG\r\n  ALT=\"a b\"\r\n  SRC=pic.gif>");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(scanText(texts[0]).ref, "pic.gif");
}
