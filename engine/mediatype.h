// What a reply's content type says about its body.
#pragma once

#include <string_view>

// True for the media types that the link scan reads as HTML: "text/html" and
// "application/xhtml+xml". Only the media type counts (the text before the
// first ';', blanks trimmed, case ignored), so parameters such as a charset
// change nothing.
bool isHtmlMediaType(std::string_view contentType);
// True for "text/css", by the same rule.
bool isCssMediaType(std::string_view contentType);
// True when the media type is itself an archive of the form that the content
// coding `coding` makes (application/gzip or a .tar.gz with gzip, and so
// on): the coding is then the archive's own, and the body is kept as sent.
bool isArchiveOfCoding(std::string_view contentType, std::string_view coding);
