// Small text helpers shared by the parsers of outside input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII case folding, whatever the locale: URLs, header names and file names
// compare this way here.
inline bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (asciiLower(text[i]) != asciiLower(prefix[i]))
            return false;
    }
    return true;
}

// The value of one hex digit, or -1.
inline int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hex as this program writes it: capitals, as RFC 3986 recommends for
// percent-escapes, and so the profile's bytes.
inline constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// Appends the byte as two hex digits.
inline void appendHexByte(std::string& out, unsigned char c) {
    out += HEX_DIGITS[c >> 4];
    out += HEX_DIGITS[c & 0x0F];
}

// Appends the byte as a percent-escape, "%HH".
inline void appendPercentEscape(std::string& out, unsigned char c) {
    out += '%';
    appendHexByte(out, c);
}

// Every "%XX" made the byte it stands for, except the escapes of the bytes
// in `kept`, which stay escapes (with upper-case digits); a '%' without two
// hex digits stays.
inline std::string percentDecode(std::string_view text, std::string_view kept = {}) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                const auto byte = static_cast<unsigned char>(high * 16 + low);
                if (kept.find(static_cast<char>(byte)) != std::string_view::npos)
                    appendPercentEscape(out, byte);
                else
                    out += static_cast<char>(byte);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The blanks of HTML, CSS and URLs: tab, line feed, form feed, carriage return, space.
inline bool isAsciiWhitespace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

inline bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && startsWithNoCase(a, b);
}

inline bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

inline std::string_view trimAsciiWhitespace(std::string_view text) {
    while (!text.empty() && isAsciiWhitespace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiWhitespace(text.back()))
        text.remove_suffix(1);
    return text;
}

// A number written as decimal digits alone (no sign, no blanks, nothing after
// them) within low..high, or none.
inline std::optional<std::uint32_t> parseDecimal(std::string_view text, std::uint32_t low,
                                                 std::uint32_t high) {
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > high)
            return std::nullopt;
    }
    if (value < low)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}
