/*
 * Checks the validators and ranges of replies before a request or a resumed body relies on them.
 * ifRangeValidator prefers a strong entity tag and falls back on the date, while parseContentRange
 * reads its three numbers through one helper that consumes the text from the left.
 */
#include "engine/validators.h"

#include <charconv>

#include "core/httpdate.h"
#include "platform/text.h"

namespace {

constexpr std::string_view WEAK_PREFIX = "W/";

// A decimal number up to `end`; none when there is no digit or it is too large.
std::optional<std::int64_t> number(std::string_view& text, char end) {
    std::int64_t value = 0;
    const char* stop = text.data() + text.size();
    // from_chars reports overflow as an error but accepts a minus sign, hence the test for a
    // negative value.
    const auto [past, error] = std::from_chars(text.data(), stop, value);
    if (error != std::errc() || past == text.data() || value < 0 ||
        (end != '\0' && (past == stop || *past != end)) || (end == '\0' && past != stop))
        return std::nullopt;
    // The delimiter goes too, so calls chain: "0-499/1234" leaves "499/1234", then "1234".
    text.remove_prefix(static_cast<std::size_t>(past - text.data()) + (end != '\0' ? 1 : 0));
    return value;
}

} // namespace

bool safeHeaderValue(std::string_view value) {
    // The length is given because the NUL would otherwise end the literal and drop out of the set.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool weakEntityTag(std::string_view etag) {
    return etag.starts_with(WEAK_PREFIX);
}

bool validEntityTag(std::string_view etag) {
    if (weakEntityTag(etag))
        etag.remove_prefix(WEAK_PREFIX.size());
    if (etag.size() < 2 || etag.front() != '"' || etag.back() != '"')
        return false;
    // Unsigned, so that bytes from 0x80 up do not compare as negative and fail the test against
    // 0x21.
    for (unsigned char c : etag.substr(1, etag.size() - 2)) {
        // Visible characters but the quote, and any of the upper half.
        if (c == '"' || c == 0x7F || (c < 0x21))
            return false;
    }
    return true;
}

std::string ifRangeValidator(const std::string& etag, const std::string& lastModified,
                             const std::string& date) {
    if (validEntityTag(etag) && !weakEntityTag(etag))
        return etag;
    const std::optional<std::int64_t> modified = parseHttpDate(lastModified);
    const std::optional<std::int64_t> served = parseHttpDate(date);
    // The date goes back as the server wrote it, not formatted anew, so its text is checked as
    // well.
    if (modified && served && *modified <= *served - 1 && safeHeaderValue(lastModified))
        return lastModified;
    return {};
}

std::optional<ContentRange> parseContentRange(std::string_view text) {
    text = trimAsciiWhitespace(text);
    constexpr std::string_view UNIT = "bytes ";
    if (!startsWithNoCase(text, UNIT))
        return std::nullopt;
    text.remove_prefix(UNIT.size());
    const std::optional<std::int64_t> first = number(text, '-');
    const std::optional<std::int64_t> last = first ? number(text, '/') : std::nullopt;
    const std::optional<std::int64_t> complete = last ? number(text, '\0') : std::nullopt;
    // Positions count from 0, so "0-499/500" is the whole body and "0-500/500" is refused.
    if (!complete || *first > *last || *last >= *complete)
        return std::nullopt;
    return ContentRange{*first, *last, *complete};
}
