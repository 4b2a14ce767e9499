/*
 * Splits a srcset value into candidates in one forward pass. The main loop takes a URL up to the
 * next white space, then lets the descriptor reader move the shared position past the comma that
 * ends the candidate. Descriptors only decide whether the candidate is kept; their values are not
 * handed on.
 */
#include "links/srcset.h"

#include <string>

#include "platform/text.h"

namespace {

// A valid non-negative integer greater than zero.
bool isPositiveInteger(std::string_view text) {
    bool nonZero = false;
    for (char c : text) {
        if (!isAsciiDigit(c))
            return false;
        // "007" passes, while "0" and an empty text do not.
        nonZero = nonZero || c != '0';
    }
    return nonZero;
}

std::size_t digitsFrom(std::string_view text, std::size_t at) {
    while (at < text.size() && isAsciiDigit(text[at]))
        ++at;
    return at;
}

// A valid floating-point number that is not negative.
bool isNonNegativeFloat(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && text[at] == '-')
        return false;
    std::size_t integer = digitsFrom(text, at);
    bool digits = integer > at;
    at = integer;
    if (at < text.size() && text[at] == '.') {
        std::size_t fraction = digitsFrom(text, at + 1);
        // A point needs digits after it but none before: ".5" passes, "1." does not.
        if (fraction == at + 1)
            return false;
        digits = true;
        at = fraction;
    }
    if (!digits)
        return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        std::size_t exponent = digitsFrom(text, at);
        if (exponent == at)
            return false;
        at = exponent;
    }
    // Anything left over makes the number invalid; "1.5e-3" is used up at 6, its size.
    return at == text.size();
}

// The descriptors after a URL, up to the comma that ends the candidate;
// false when they are invalid.
bool readDescriptors(std::string_view value, std::size_t& at) {
    bool width = false;
    bool density = false;
    bool height = false;
    bool valid = true;
    std::string descriptor;
    // Checks one finished descriptor against those already seen; an invalid one does not stop the
    // reading, so the position still reaches the candidate's end.
    auto judge = [&] {
        if (descriptor.empty())
            return;
        const char unit = descriptor.back();
        std::string_view number(descriptor.data(), descriptor.size() - 1);
        // A width and a height may stand together in either order, but a density excludes both.
        if (unit == 'w' && !width && !density && isPositiveInteger(number))
            width = true;
        else if (unit == 'x' && !width && !density && !height && isNonNegativeFloat(number))
            density = true;
        else if (unit == 'h' && !height && !density && isPositiveInteger(number))
            height = true;
        else
            valid = false;
        descriptor.clear();
    };
    bool inParens = false;
    while (at < value.size()) {
        const char c = value[at];
        ++at;
        // Inside parentheses, blanks and commas are part of the descriptor; one left open takes in
        // the rest of the value.
        if (inParens) {
            descriptor += c;
            inParens = c != ')';
        } else if (isAsciiWhitespace(c)) {
            judge();
        } else if (c == ',') {
            break;
        } else {
            descriptor += c;
            inParens = c == '(';
        }
    }
    // The last descriptor has no blank after it, so it is still waiting here.
    judge();
    return valid && !(height && !width);
}

} // namespace

void parseSrcset(std::string_view value, std::vector<SrcsetCandidate>& candidates) {
    candidates.clear();
    std::size_t at = 0;
    for (;;) {
        while (at < value.size() && (isAsciiWhitespace(value[at]) || value[at] == ','))
            ++at;
        if (at >= value.size())
            return;
        const std::size_t start = at;
        // Only white space ends a URL, so "a,b.png 2x" keeps its inner comma.
        while (at < value.size() && !isAsciiWhitespace(value[at]))
            ++at;
        std::size_t end = at;
        bool valid = true;
        // The first character is neither blank nor comma, so the URL is never empty here. A comma
        // at its end closes the candidate without descriptors: "a.png, b.png" gives two.
        if (value[end - 1] == ',') {
            while (end > start && value[end - 1] == ',')
                --end;
        } else {
            valid = readDescriptors(value, at);
        }
        if (valid && end > start)
            candidates.push_back({start, end});
    }
}
