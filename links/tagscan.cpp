#include "links/tagscan.h"

#include <cstring>

namespace {

constexpr int TAG_TEXT_MAX = TAG_TEXT_SIZE - 1;

// The tag names that can hold a reference, with the attribute that holds it.
// APPLET is handled apart: its reference is made of two attributes.
struct TagRule {
    const char* name;
    const char* attribute;
    RefKind kind;
};

constexpr TagRule TAG_RULES[] = {
    {"A", "HREF", REF_LINK},           {"AREA", "HREF", REF_LINK}, {"IMG", "SRC", REF_IMAGE},
    {"BODY", "BACKGROUND", REF_IMAGE}, {"FRAME", "SRC", REF_LINK}, {"EMBED", "SRC", REF_APPLET},
};

// Tag and attribute names are written in upper case here; the scanner spends
// most of its time in this comparison, so it stays inline and ASCII-only.
bool isName(const char* token, const char* upperName) {
    for (; *upperName != '\0'; ++token, ++upperName) {
        char c = *token;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != *upperName)
            return false;
    }
    return *token == '\0';
}

// Every token equal to the attribute name switches to its value, wherever it
// stands, so a value that reads like the name counts as the name.
char* valueOf(const char* attribute, char** cursor) {
    for (;;) {
        char* token = nextToken(nullptr, cursor);
        if (token == nullptr)
            return nullptr;
        if (isName(token, attribute))
            return nextToken(nullptr, cursor);
    }
}

void appendBounded(char* buffer, std::size_t size, const char* text) {
    std::size_t length = std::strlen(buffer);
    while (length + 1 < size && *text != '\0') {
        buffer[length] = *text;
        ++length;
        ++text;
    }
    buffer[length] = '\0';
}

// A reference that is only a fragment points into the page itself.
RefKind withoutFragment(char* value, RefKind kind, const char** ref) {
    char* hash = std::strchr(value, '#');
    if (hash == value)
        return REF_NONE;
    if (hash != nullptr)
        *hash = '\0';
    *ref = value;
    return kind;
}

} // namespace

bool nextTagText(TagReader& reader, char* tag) {
    // Locals, not the reader's fields: stores into `tag` could alias them and
    // would force a reload on every character.
    std::FILE* file = reader.file;
    bool open = reader.open;
    int length = reader.length;
    for (;;) {
        int c = getc_unlocked(file);
        if (c == EOF)
            break;
        if (c == '<') {
            open = true;
            length = 0;
            continue;
        }
        if (!open)
            continue;
        if (c == '>') {
            tag[length] = '\0';
            open = false;
            if (length > 0) {
                reader.open = false;
                reader.length = length;
                return true;
            }
            continue;
        }
        // Pages are read as text: a CR that ends a line together with its LF is not seen.
        if (c == '\r') {
            int next = getc_unlocked(file);
            if (next == '\n')
                c = '\n';
            else
                std::ungetc(next, file);
        }
        if (c == '\n' || c == '\t')
            c = ' ';
        if (length < TAG_TEXT_MAX) {
            tag[length] = static_cast<char>(c);
            ++length;
        }
    }
    reader.open = false;
    reader.length = 0;
    tag[0] = '\0';
    return false;
}

char* nextToken(char* text, char** cursor) {
    if (text != nullptr)
        *cursor = text;
    char* at = *cursor;
    if (*at == '\0')
        return nullptr;
    while (*at == ' ' || *at == '=')
        ++at;
    char* start = at;
    char* end = at;
    if (*at == '"') {
        start = at + 1;
        end = start;
        while (*end != '\0' && *end != '"')
            ++end;
    } else {
        while (*end != '\0' && *end != ' ' && *end != '=')
            ++end;
    }
    if (*end == '\0') {
        *cursor = end;
    } else {
        *end = '\0';
        *cursor = end + 1;
    }
    return start;
}

RefKind scanTag(char* tag, char* appletBuffer, const char** ref) {
    appletBuffer[0] = '\0';
    char* cursor = nullptr;
    const char* name = nextToken(tag, &cursor);
    if (name == nullptr)
        return REF_NONE;
    if (isName(name, "APPLET")) {
        // Only a CODEBASE before a CODE makes a reference; a CODE that comes first is passed over.
        const char* codebase = valueOf("CODEBASE", &cursor);
        if (codebase == nullptr)
            return REF_NONE;
        appendBounded(appletBuffer, APPLET_BUFFER_SIZE, codebase);
        appendBounded(appletBuffer, APPLET_BUFFER_SIZE, "/");
        const char* code = valueOf("CODE", &cursor);
        if (code == nullptr)
            return REF_NONE;
        appendBounded(appletBuffer, APPLET_BUFFER_SIZE, code);
        return withoutFragment(appletBuffer, REF_APPLET, ref);
    }
    for (const TagRule& rule : TAG_RULES) {
        if (!isName(name, rule.name))
            continue;
        char* value = valueOf(rule.attribute, &cursor);
        if (value == nullptr)
            return REF_NONE;
        return withoutFragment(value, rule.kind, ref);
    }
    return REF_NONE;
}
