// Cutting a stored HTML file into tag texts and finding the one reference a tag may hold.
#pragma once

#include <cstdio>

enum RefKind { REF_NONE = 0, REF_LINK = 1, REF_IMAGE = 2, REF_APPLET = 3 };

// A tag text holds at most 199 characters without its "<" and ">".
constexpr int TAG_TEXT_SIZE = 200;
constexpr int APPLET_BUFFER_SIZE = 500;

// The cutting state carried from one call to the next on the same file.
struct TagReader {
    std::FILE* file;
    bool open;
    int length;
};

bool nextTagText(TagReader& reader, char* tag);
char* nextToken(char* text, char** cursor);
// The kind; for all but REF_NONE, `*ref` points into `tag` or `appletBuffer`.
RefKind scanTag(char* tag, char* appletBuffer, const char** ref);
