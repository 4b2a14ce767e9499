// The references of an HTML page as a browser finds them: links, the
// requisites that showing the page takes (images, style sheets, scripts,
// media, the url()s of its CSS) and its BASE. The tokenizer is the one of
// links/htmltokens.h; this holds which element and attribute refer to what.
#pragma once

#include <string_view>
#include <vector>

#include "links/charset.h"
#include "links/pageref.h"

// Appends the page's references in page order, each with its range.
void readHtmlRefs(std::string_view page, PageDecoding decoding, std::vector<PageRef>& refs);
// The same, the encoding sniffed from the page and the Content-Type's charset label.
void readPageRefs(std::string_view page, std::string_view contentTypeCharset,
                  std::vector<PageRef>& refs);
