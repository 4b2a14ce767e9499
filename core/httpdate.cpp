#include "core/httpdate.h"

#include "platform/text.h"

namespace {

// A reader over the text of a date: each step takes its part or fails, and a
// failed step leaves `ok` false for the rest.
struct DateText {
    std::string_view text;
    bool ok = true;

    bool take(char c) {
        ok = ok && !text.empty() && text.front() == c;
        if (ok)
            text.remove_prefix(1);
        return ok;
    }
    void skipBlanks() {
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
    }
    // `minDigits` to `maxDigits` digits.
    int number(std::size_t minDigits, std::size_t maxDigits) {
        std::size_t count = 0;
        int value = 0;
        while (ok && count < maxDigits && count < text.size() && isAsciiDigit(text[count])) {
            value = value * 10 + (text[count] - '0');
            ++count;
        }
        ok = ok && count >= minDigits;
        text.remove_prefix(ok ? count : 0);
        return value;
    }
    // A month's three-letter name: 0 to 11.
    int month() {
        static constexpr std::string_view NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        for (int index = 0; ok && index < 12; ++index) {
            if (startsWithNoCase(text, NAMES[index])) {
                text.remove_prefix(3);
                return index;
            }
        }
        ok = false;
        return 0;
    }
    // The day's name, which the date's other parts make redundant.
    void weekday() {
        std::size_t count = 0;
        while (count < text.size() && isAsciiAlpha(text[count]))
            ++count;
        ok = ok && count >= 3;
        text.remove_prefix(ok ? count : 0);
    }
    // "hh:mm:ss" into seconds of the day.
    std::int64_t timeOfDay() {
        const int hours = number(2, 2);
        take(':');
        const int minutes = number(2, 2);
        take(':');
        const int seconds = number(2, 2);
        ok = ok && hours <= 23 && minutes <= 59 && seconds <= 60;
        return hours * 3600 + minutes * 60 + seconds;
    }
};

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 1 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const int shifted = month >= 2 ? month - 2 : month + 10; // March is 0
    const std::int64_t dayOfYear = (153 * shifted + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool validDay(int year, int month, int day) {
    static constexpr int LENGTHS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day >= 1 && day <= LENGTHS[month] && (month != 1 || day <= 28 || leap);
}

} // namespace

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
    DateText date{trimAsciiWhitespace(text)};
    date.weekday();
    int day = 0;
    int month = 0;
    int year = 0;
    std::int64_t seconds = 0;
    if (!date.text.empty() && date.text.front() == ',') {
        date.take(',');
        date.skipBlanks();
        day = date.number(2, 2);
        if (!date.text.empty() && date.text.front() == '-') {
            // "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year is the one
            // nearest to now, in this century or the last.
            date.take('-');
            month = date.month();
            date.take('-');
            year = date.number(2, 2);
            year += year < 70 ? 2000 : 1900;
        } else {
            // "Sun, 06 Nov 1994 08:49:37 GMT"
            date.take(' ');
            month = date.month();
            date.take(' ');
            year = date.number(4, 4);
        }
        date.take(' ');
        seconds = date.timeOfDay();
        date.take(' ');
        date.take('G');
        date.take('M');
        date.take('T');
    } else {
        // "Sun Nov  6 08:49:37 1994"
        date.take(' ');
        month = date.month();
        date.skipBlanks();
        day = date.number(1, 2);
        date.take(' ');
        seconds = date.timeOfDay();
        date.take(' ');
        year = date.number(4, 4);
    }
    if (!date.ok || !date.text.empty() || !validDay(year, month, day))
        return std::nullopt;
    return daysFromCivil(year, month, day) * 86400 + seconds;
}
