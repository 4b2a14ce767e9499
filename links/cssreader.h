// The references of CSS text: url(...) values and @import rules, found by
// the tokenizer of CSS Syntax Level 3 (comments, strings, escapes), so that a
// url( inside a comment or a string is no reference.
#pragma once

#include <string_view>
#include <vector>

#include "links/charset.h"
#include "links/pageref.h"

// The encoding of a stored style sheet: byte order mark, then the
// Content-Type label, then an @charset rule, then UTF-8.
PageDecoding sniffCssEncoding(std::string_view css, std::string_view contentTypeCharset);

// Appends a copy of `model` per reference, with kind, url, start and end
// filled in; ranges are offsets into `css` plus `offset`. The attribute is
// "@import" for an import rule's URL and "url" for any other.
void readCssRefs(std::string_view css, PageEncoding encoding, std::size_t offset,
                 const PageRef& model, std::vector<PageRef>& refs);
// The same, each reference handed to `sink` as it is read.
void readCssRefs(std::string_view css, PageEncoding encoding, std::size_t offset,
                 const PageRef& model, const PageRefSink& sink);
// A sink that appends to `refs`.
PageRefSink appendingTo(std::vector<PageRef>& refs);
