// Cutting a stored HTML file into tag texts and finding the one reference a tag may hold.
//
// Only "<" and ">" cut tags, so a tag written in a comment or a script is
// read like any other; inside a tag, attributes and their values are read as
// a browser reads them: double-quoted, single-quoted or unquoted, character
// references decoded, the first of two attributes of one name counting.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

enum RefKind { REF_NONE = 0, REF_LINK = 1, REF_IMAGE = 2, REF_APPLET = 3 };

// The longest tag text, without its "<" and ">", that is read; a longer tag
// is passed over whole, since a cut one could only yield a cut reference.
constexpr std::size_t TAG_TEXT_MAX = 64 * 1024;

// True with the next non-empty tag text in `tag`, false at end of file.
bool nextTagText(std::FILE* file, std::string& tag);
// The kind, and for all but REF_NONE the reference as the page means it in
// `ref`: its character references decoded, not yet resolved.
RefKind scanTag(std::string_view tag, std::string& ref);
