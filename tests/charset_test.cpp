/*
 * Checks, with tables of inputs and expected results, the steps that turn page bytes into usable
 * link text: choosing the page's encoding, decoding its bytes to characters, resolving character
 * references and percent-encoding a URL. The steps are tested apart from each other and share no
 * state. Expected texts are written as UTF-8 bytes, so the source file's own encoding does not
 * matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "links/charrefs.h"
#include "links/charset.h"
#include "links/percentencode.h"

TEST(PageEncoding, BomThenContentTypeThenMetaThenDefault) {
    struct Case {
        const char* name;
        std::string page;
        const char* charset;
        PageEncoding encoding;
        // Offset of the first byte after a byte order mark: 3 when EF BB BF is present, otherwise
        // 0.
        std::size_t textStart;
    };
    // The 1100 blanks put the meta tag beyond the first 1024 bytes, where it must no longer count.
    const std::string late = std::string(1100, ' ') + "<meta charset=utf-8>";
    // Apart from the first and last rows, a wrong order or a wrongly accepted meta shows as the
    // other of the two encodings. The label ISO-8859-1 stands for windows-1252 here, and an
    // unknown label falls through to the meta tag instead of to the default.
    const Case cases[] = {
        {"BOM over everything", "\xEF\xBB\xBF<meta charset=latin1>", "latin1", ENCODING_UTF8, 3},
        {"Content-Type over meta", "<meta charset=utf-8>", "ISO-8859-1", ENCODING_WINDOWS_1252, 0},
        {"unknown label passed over", "<meta charset=utf-8>", "x-nothing", ENCODING_UTF8, 0},
        {"meta charset", "<html><meta charset=\"UTF-8\">", "", ENCODING_UTF8, 0},
        {"http-equiv", "<meta http-equiv=Content-Type content='text/html; charset=utf-8'>", "",
         ENCODING_UTF8, 0},
        {"content without http-equiv", "<meta content='text/html; charset=utf-8'>", "",
         ENCODING_WINDOWS_1252, 0},
        {"UTF-16 in a meta means UTF-8", "<meta charset=utf-16le>", "", ENCODING_UTF8, 0},
        {"in a comment", "<!-- <meta charset=utf-8> -->", "", ENCODING_WINDOWS_1252, 0},
        {"in another tag's value", "<a title='<meta charset=utf-8>'>", "", ENCODING_WINDOWS_1252,
         0},
        {"past 1024 bytes", late, "", ENCODING_WINDOWS_1252, 0},
        {"nothing", "<p>", "", ENCODING_WINDOWS_1252, 0},
        {"ascii is windows-1252", "<meta charset=us-ascii>", "", ENCODING_WINDOWS_1252, 0},
    };
    for (const Case& c : cases) {
        PageDecoding decoding = sniffPageEncoding(c.page, c.charset);
        EXPECT_EQ(decoding.encoding, c.encoding) << c.name;
        EXPECT_EQ(decoding.textStart, c.textStart) << c.name;
    }
    // The parameter name matches in any case, quotes and trailing blanks are removed, other
    // parameters are skipped, and a missing charset gives an empty string.
    EXPECT_EQ(charsetOfContentType("text/html; Charset=\"utf-8\""), "utf-8");
    EXPECT_EQ(charsetOfContentType("text/html;q=1; charset=latin1 "), "latin1");
    EXPECT_EQ(charsetOfContentType("text/html"), "");
}

TEST(PageEncoding, MalformedUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The number of replacement characters matters: a sequence that is merely cut short, E2 82,
    // gives one, while bytes that can never start or continue a valid sequence give one each, so
    // ED A0 80 gives three.
    const Case cases[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xFF", "\xEF\xBF\xBD"},
        {"\xC3(", "\xEF\xBF\xBD("},
        {"\xE2\x82", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        std::string text;
        // The decoder reports through length how many bytes it took, and the loop relies on that
        // being at least 1. E2 82 is taken in one step of 2, ED A0 80 in three steps of 1.
        for (std::size_t at = 0; at < c.bytes.size();) {
            std::size_t length = 1;
            appendUtf8(text, decodeCharacter(c.bytes, at, ENCODING_UTF8, length));
            at += length;
        }
        EXPECT_EQ(text, c.text) << c.bytes;
    }
}

TEST(CharRefs, DecodeAsInAnAttributeValue) {
    struct Case {
        const char* text;
        const char* decoded;
        // Characters of the input taken, which need not equal those written: "&#x41" takes 5 and
        // gives one.
        std::size_t length;
    };
    // In an attribute, a name without its semicolon stays as written when a letter or "=" follows,
    // so "&ampx" gives back "&amp" and takes 4. Where no reference is recognized, the ampersand
    // alone is taken. Numbers 0, surrogates and values too large become U+FFFD, and 0x80 is mapped
    // to the euro sign while 0x81 stays.
    const Case cases[] = {
        {"&amp;x", "&", 5},
        {"&amp", "&", 4},
        {"&ampx", "&amp", 4},
        {"&amp=", "&amp", 4},
        {"&notin;", "\xE2\x88\x89", 7},
        {"&notit;", "&not", 4},
        {"&#65;", "A", 5},
        {"&#x41", "A", 5},
        {"&#X263a;", "\xE2\x98\xBA", 8},
        {"&#x80;", "\xE2\x82\xAC", 6},
        {"&#x81;", "\xC2\x81", 6},
        {"&#0;", "\xEF\xBF\xBD", 4},
        {"&#xD800;", "\xEF\xBF\xBD", 8},
        {"&#99999999999;", "\xEF\xBF\xBD", 14},
        {"&#;", "&", 1},
        {"&#xg", "&", 1},
        {"& x", "&", 1},
        {"&nosuch;", "&", 1},
        {"&NotNestedGreaterGreater;", "\xE2\xAA\xA2\xCC\xB8", 25},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(appendCharRef(c.text, 0, true, out), c.length) << c.text;
        EXPECT_EQ(out, c.decoded) << c.text;
    }
    std::string out;
    // Outside an attribute the same text is decoded even though "=" follows, and the "=" is left
    // for the caller.
    EXPECT_EQ(appendCharRef("&amp=", 0, false, out), 4u);
    EXPECT_EQ(out, "&");
}

TEST(PercentEncode, EncodesWhatTheUrlParserWould) {
    struct Case {
        const char* url;
        const char* encoded;
    };
    // Path, query and fragment have different sets: a backtick is encoded in path and fragment but
    // kept in the query, and braces are encoded in the path but kept in the fragment. Outer blanks
    // and inner tabs and line feeds vanish, an existing %20 is not encoded again, and the host is
    // left alone.
    const Case cases[] = {
        {"caf\xC3\xA9.html", "caf%C3%A9.html"},
        {"  a b.html\n", "a%20b.html"},
        {"a\tb\nc", "abc"},
        {"p{1}`q?x=\"y\"&z='1'`#f`{}", "p%7B1%7D%60q?x=%22y%22&z=%271%27`#f%60{}"},
        {"already%20encoded", "already%20encoded"},
        {"http://h\xC3\xA9st/caf\xC3\xA9", "http://h\xC3\xA9st/caf%C3%A9"},
        {"//h/x y", "//h/x%20y"},
        {"q?a=<b>#<c>", "q?a=%3Cb%3E#%3Cc%3E"},
        {"x?a?b#c#d", "x?a?b#c#d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(percentEncodeUrl(c.url), c.encoded) << c.url;
}
