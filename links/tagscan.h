// Cutting a stored HTML file into tag texts and finding the one reference a tag may hold.
//
// This is deliberately not an HTML parser: only "<" and ">" cut tags, blanks and
// "=" cut tokens, and a double quote matters only at the start of a token.
#pragma once

#include <cstdio>

enum RefKind { REF_NONE = 0, REF_LINK = 1, REF_IMAGE = 2, REF_APPLET = 3 };

// A tag text holds at most 199 characters without its "<" and ">".
constexpr int TAG_TEXT_SIZE = 200;
// CODEBASE, "/" and CODE of an APPLET tag; both come from one tag text, so they always fit.
constexpr int APPLET_BUFFER_SIZE = 500;

// The cutting state carried from one call to the next on the same file.
struct TagReader {
    std::FILE* file;
    bool open;
    int length;
};

// True with the next non-empty tag text in `tag` (TAG_TEXT_SIZE bytes), false at end of file.
bool nextTagText(TagReader& reader, char* tag);
// Called with the text first, then with nullptr; cuts the text in place. None when it is used up.
char* nextToken(char* text, char** cursor);
// The kind; for all but REF_NONE, `*ref` points into `tag` or `appletBuffer`
// (APPLET_BUFFER_SIZE bytes) and stays valid until either is reused.
RefKind scanTag(char* tag, char* appletBuffer, const char** ref);
