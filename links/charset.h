// The character encoding of a stored page, and its bytes as UTF-8.
//
// Only the two encodings that cover nearly every page are decoded: UTF-8 and
// windows-1252, which by the Encoding standard also stands for ISO-8859-1 and
// ASCII. Both keep ASCII as it is, so the HTML reader works on the page's own
// bytes and its offsets stay offsets into the stored file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

enum PageEncoding { ENCODING_UTF8, ENCODING_WINDOWS_1252 };

struct PageDecoding {
    PageEncoding encoding;
    // Where the text starts: after a byte order mark, else 0.
    std::size_t textStart;
};

// None for a label of an encoding that is not decoded here, or no label at all.
std::optional<PageEncoding> encodingForLabel(std::string_view label);
// The charset parameter of a Content-Type value, empty when it has none.
std::string_view charsetOfContentType(std::string_view contentType);
// The standard's prescan of the first 1024 bytes for a meta charset.
std::optional<PageEncoding> prescanMetaCharset(std::string_view page);
// Byte order mark first, then the Content-Type label, then the prescan, then windows-1252.
PageDecoding sniffPageEncoding(std::string_view page, std::string_view contentTypeCharset);

void appendUtf8(std::string& out, char32_t codePoint);
// The code point of the character at `at`, and in `length` its size in
// bytes; malformed UTF-8 gives U+FFFD over the longest bad prefix.
char32_t decodeCharacter(std::string_view bytes, std::size_t at, PageEncoding encoding,
                         std::size_t& length);
// The code point that a windows-1252 byte, or a numeric reference to 0x80-0x9F, stands for.
char32_t windows1252CodePoint(unsigned char byte);
