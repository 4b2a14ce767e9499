// The references of an HTML page as a browser finds them: links, the
// requisites that showing the page takes (images, style sheets, scripts,
// media, the url()s of its CSS) and its BASE. The tokenizer is the one of
// links/htmltokens.h; this holds which element and attribute refer to what.
#pragma once

#include <string_view>
#include <vector>

#include "links/charset.h"
#include "links/htmltokens.h"
#include "links/pageref.h"

// What the reader hands out as it goes: every start tag with the references
// of its attributes (the list is reused from tag to tag, and may be moved
// from), and each reference of a STYLE element's text, after its start tag.
struct HtmlRefSink {
    void* context;
    void (*tagRefs)(void* context, const HtmlStartTag& tag, std::vector<PageRef>& refs);
    PageRefSink textRef;
};

// Appends the page's references in page order, each with its range.
void readHtmlRefs(std::string_view page, PageDecoding decoding, std::vector<PageRef>& refs);
// The same, handed to `sink`: the caller holds no list of the page's references.
void readHtmlRefs(std::string_view page, PageDecoding decoding, const HtmlRefSink& sink);
// The same, the encoding sniffed from the page and the Content-Type's charset label.
void readPageRefs(std::string_view page, std::string_view contentTypeCharset,
                  std::vector<PageRef>& refs);
