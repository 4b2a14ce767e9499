#include "links/tagscan.h"

#include <optional>

#include "links/charrefs.h"
#include "links/charset.h"
#include "platform/text.h"

namespace {

// The tag names that can hold a reference, with the attribute that holds it.
// APPLET is handled apart: its reference is made of two attributes.
struct TagRule {
    std::string_view name;
    std::string_view attribute;
    RefKind kind;
};

constexpr TagRule TAG_RULES[] = {
    {"A", "HREF", REF_LINK},           {"AREA", "HREF", REF_LINK}, {"IMG", "SRC", REF_IMAGE},
    {"BODY", "BACKGROUND", REF_IMAGE}, {"FRAME", "SRC", REF_LINK}, {"EMBED", "SRC", REF_APPLET},
};

struct Attribute {
    std::string_view name;
    // Without its quotes; empty for an attribute written without a value.
    std::string_view value;
};

std::size_t skipWhile(std::string_view tag, std::size_t at, bool (*test)(char)) {
    while (at < tag.size() && test(tag[at]))
        ++at;
    return at;
}

// Reads the attribute that starts at or after `at` as a browser's tokenizer
// does; false when the tag holds no more.
bool nextAttribute(std::string_view tag, std::size_t& at, Attribute& attribute) {
    at = skipWhile(tag, at, [](char c) { return isAsciiWhitespace(c) || c == '/'; });
    if (at == tag.size())
        return false;
    // A "=" that opens a name belongs to the name.
    std::size_t end = skipWhile(
        tag, at + 1, [](char c) { return !isAsciiWhitespace(c) && c != '/' && c != '='; });
    attribute.name = tag.substr(at, end - at);
    attribute.value = {};
    at = skipWhile(tag, end, isAsciiWhitespace);
    if (at == tag.size() || tag[at] != '=')
        return true;
    at = skipWhile(tag, at + 1, isAsciiWhitespace);
    if (at < tag.size() && (tag[at] == '"' || tag[at] == '\'')) {
        // A quote left open runs to the end of the tag.
        const std::size_t close = tag.find(tag[at], at + 1);
        end = close == std::string_view::npos ? tag.size() : close;
        attribute.value = tag.substr(at + 1, end - at - 1);
        at = close == std::string_view::npos ? end : close + 1;
        return true;
    }
    end = skipWhile(tag, at, [](char c) { return !isAsciiWhitespace(c); });
    attribute.value = tag.substr(at, end - at);
    at = end;
    return true;
}

// The raw value of the first attribute of that name, when the tag has one.
std::optional<std::string_view> valueOf(std::string_view tag, std::size_t attributesStart,
                                        std::string_view name) {
    std::size_t at = attributesStart;
    Attribute attribute;
    while (nextAttribute(tag, at, attribute)) {
        if (equalsNoCase(attribute.name, name))
            return attribute.value;
    }
    return std::nullopt;
}

// As a browser takes the value: a NUL byte stands for U+FFFD.
void appendDecoded(std::string_view value, std::string& out) {
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t special = value.find_first_of(std::string_view("&\0", 2), at);
        out.append(value.substr(at, special == std::string_view::npos ? special : special - at));
        if (special == std::string_view::npos)
            return;
        if (value[special] == '&') {
            at = special + appendCharRef(value, special, true, out);
        } else {
            appendUtf8(out, 0xFFFD);
            at = special + 1;
        }
    }
}

} // namespace

bool nextTagText(std::FILE* file, std::string& tag) {
    bool open = false;
    bool tooLong = false;
    for (;;) {
        const int c = getc_unlocked(file);
        if (c == EOF)
            break;
        if (c == '<') {
            open = true;
            tooLong = false;
            tag.clear();
        } else if (!open) {
            continue;
        } else if (c == '>') {
            open = false;
            if (!tag.empty() && !tooLong)
                return true;
        } else if (tag.size() < TAG_TEXT_MAX) {
            tag.push_back(static_cast<char>(c));
        } else {
            tooLong = true;
        }
    }
    tag.clear();
    return false;
}

RefKind scanTag(std::string_view tag, std::string& ref) {
    ref.clear();
    const std::size_t nameEnd =
        skipWhile(tag, 0, [](char c) { return !isAsciiWhitespace(c) && c != '/'; });
    const std::string_view name = tag.substr(0, nameEnd);
    if (equalsNoCase(name, "APPLET")) {
        // The class is found in the CODEBASE directory.
        const std::optional<std::string_view> codebase = valueOf(tag, nameEnd, "CODEBASE");
        const std::optional<std::string_view> code = valueOf(tag, nameEnd, "CODE");
        if (!codebase || !code)
            return REF_NONE;
        appendDecoded(*codebase, ref);
        if (!ref.empty() && ref.back() != '/')
            ref += '/';
        appendDecoded(*code, ref);
        return REF_APPLET;
    }
    for (const TagRule& rule : TAG_RULES) {
        if (!equalsNoCase(name, rule.name))
            continue;
        const std::optional<std::string_view> value = valueOf(tag, nameEnd, rule.attribute);
        if (!value)
            return REF_NONE;
        appendDecoded(*value, ref);
        return rule.kind;
    }
    return REF_NONE;
}
