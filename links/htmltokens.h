// The start tags of an HTML page as a browser's tokenizer sees them.
//
// The tokenizer follows the HTML standard's states for everything that
// decides where a tag starts and ends: comments, the bodies of SCRIPT, STYLE,
// TEXTAREA, TITLE and the other raw text elements (so that a tag written in
// them is no tag), quoted and unquoted attribute values, and SVG and MathML
// content as far as it changes those rules. Text between tags is skipped.
// It works on the page's bytes in place: names are folded into the tag
// record, values are left as ranges and decoded only when asked for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "links/charset.h"

struct HtmlAttribute {
    // Ranges in the page; the value's without its quotes, empty when it has none.
    std::size_t nameStart;
    std::size_t nameEnd;
    std::size_t valueStart;
    std::size_t valueEnd;
    // The folded name, as a range of HtmlStartTag::names.
    std::size_t foldedStart;
    std::size_t foldedEnd;
};

struct HtmlStartTag {
    std::size_t start; // the "<"
    std::size_t end;   // after the ">"
    std::string name;  // lower case
    // In page order; of attributes with the same name only the first.
    std::vector<HtmlAttribute> attributes;
    // The later ones of a name, in page order: a browser ignores them, yet
    // they take effect once the first of their name is removed.
    std::vector<HtmlAttribute> repeated;
    std::string names;
    bool selfClosing;
};

// What the tokenizer hands out. `rawText` gets the body of an element whose
// content is text (STYLE, SCRIPT, TEXTAREA, ...), as a range of the page,
// right after its start tag; a body cut by the end of the page ends there.
struct HtmlSink {
    void* context;
    void (*startTag)(void* context, const HtmlStartTag& tag);
    void (*rawText)(void* context, const HtmlStartTag& tag, std::size_t start, std::size_t end);
};

void readHtmlTags(std::string_view page, PageDecoding decoding, const HtmlSink& sink);

std::string_view attributeName(const HtmlStartTag& tag, const HtmlAttribute& attribute);
// None when the tag has no attribute of that (lower-case) name.
const HtmlAttribute* findAttribute(const HtmlStartTag& tag, std::string_view name);
// The value as UTF-8: references decoded, line ends made line feeds, NUL
// made U+FFFD. With `offsets`, each byte of `out` gets the page offset of
// the character it came from, and one more entry holds the value's end.
void decodeAttributeValue(std::string_view page, const HtmlAttribute& attribute,
                          PageEncoding encoding, std::string& out,
                          std::vector<std::size_t>* offsets = nullptr);
