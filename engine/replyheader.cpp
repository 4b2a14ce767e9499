#include "engine/replyheader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "engine/linereader.h"
#include "engine/log.h"
#include "platform/text.h"

namespace {

// A header line as the log shows it: a cookie's value is a secret (a
// session, a login), so only its name and attributes are shown.
std::string shownHeaderLine(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::string(line);
    const std::string_view name = trimAsciiWhitespace(line.substr(0, colon));
    if (!equalsNoCase(name, "Set-Cookie") && !equalsNoCase(name, "Set-Cookie2"))
        return std::string(line);
    std::size_t valueStart = colon + 1;
    while (valueStart < line.size() && (line[valueStart] == ' ' || line[valueStart] == '\t'))
        ++valueStart;
    const std::size_t pairEnd = std::min(line.find(';', valueStart), line.size());
    const std::size_t equals = line.substr(0, pairEnd).find('=', valueStart);
    const std::size_t hiddenFrom = equals != std::string_view::npos ? equals + 1 : valueStart;
    return std::string(line.substr(0, hiddenFrom)) + "(hidden)" +
           std::string(line.substr(pairEnd));
}

// The headers a reply's record takes, in the order of matchHeader's index,
// with the text field each fills and its width.
constexpr struct {
    const char* name;
    std::string ReplyHeader::*field; // none: not a text field
    std::size_t width;
} KNOWN_HEADERS[] = {
    {"Content-Type", &ReplyHeader::contentType, REPLY_TYPE_WIDTH},
    {"Content-Length", nullptr, 0},
    {"Date", &ReplyHeader::date, REPLY_DATE_WIDTH},
    {"Expires", &ReplyHeader::expires, REPLY_DATE_WIDTH},
    {"Last-Modified", &ReplyHeader::lastModified, REPLY_DATE_WIDTH},
    {"Location", &ReplyHeader::location, REPLY_LOCATION_WIDTH},
    {"Server", nullptr, 0},
    {"Retry-After", &ReplyHeader::retryAfter, REPLY_DATE_WIDTH},
    {"ETag", &ReplyHeader::etag, REPLY_ETAG_WIDTH},
    {"Content-Range", &ReplyHeader::contentRange, REPLY_RANGE_WIDTH},
};
constexpr int HEADER_CONTENT_LENGTH = 1;
constexpr std::string_view CONTENT_ENCODING = "Content-Encoding:";

// Decimal conversion of an optional sign and the leading digits; 0 when there
// are none, held to the 64-bit range.
std::int64_t leadingNumber(const char* text) {
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    std::int64_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        const int digit = *text - '0';
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
        ++text;
    }
    return negative ? -value : value;
}

void copyCut(std::string& field, const char* value, std::size_t width) {
    std::size_t length = std::strlen(value);
    while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\t')) {
        --length;
    }
    field.assign(value, std::min(length, width - 1));
}

// A reply that comes before the real one, on a persistent connection.
bool isInterim(std::int32_t status) {
    return status >= 100 && status <= 199;
}

} // namespace

int matchHeader(const char* line, const char** value) {
    for (int index = 0; index < static_cast<int>(std::size(KNOWN_HEADERS)); ++index) {
        const std::string_view name = KNOWN_HEADERS[index].name;
        if (!startsWithNoCase(line, name) || line[name.size()] != ':') {
            continue;
        }
        // The blanks around a value are no part of it: "Location:/x" names /x,
        // and a blank left at the end would end up in a URL or a date.
        const char* start = line + name.size() + 1;
        while (*start == ' ' || *start == '\t') {
            ++start;
        }
        *value = start;
        return index;
    }
    return -1;
}

HeaderResult readReplyHeader(LineReader* reader, char* line, const HeaderReading& reading,
                             ReplyHeader& header) {
    header.status = 0;
    header.framing = ReplyFraming{};
    header.contentEncoding.clear();
    while (!readerAtEnd(reader)) {
        if (readerGetLine(reader, line, REPLY_LINE_SIZE) == nullptr) {
            if (readerFailed(reader)) {
                return HEADER_FAILED;
            }
            if (readerConsumed(reader) == 0) {
                return HEADER_EMPTY;
            }
            logWrite(reading.log, LOG_DEBUG, "* EOF this soon?");
            continue;
        }
        if (std::strlen(line) > static_cast<std::size_t>(REPLY_LINE_LIMIT)) {
            return HEADER_LINE_TOO_LONG;
        }
        if (readerConsumed(reader) > REPLY_HEADER_LIMIT) {
            return HEADER_TOO_LARGE;
        }
        if (line[0] == '\0') {
            logWrite(reading.log, LOG_DEBUG, "* End of header.");
            if (isInterim(header.status)) {
                header.status = 0;
                continue;
            }
            // A transfer coding frames the body whatever the lengths say.
            if (header.framing.badLength && !header.framing.chunked) {
                return HEADER_BAD_LENGTH;
            }
            return HEADER_READ;
        }
        if (header.status == 0) {
            logWrite(reading.log, LOG_REPLIES, "%s", line);
            if (!startsWithNoCase(line, "HTTP/")) {
                return HEADER_NOT_HTTP;
            }
            if (!startsWithNoCase(line, "HTTP/1.")) {
                return HEADER_NOT_HTTP1;
            }
            framingStatusLine(header.framing, line);
            const char* code = std::strchr(line, ' ');
            if (code == nullptr) {
                code = line + std::strlen(line);
            }
            while (*code == ' ') {
                ++code;
            }
            header.status = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(leadingNumber(code), INT32_MIN, INT32_MAX));
            if (header.status != 200) {
                logWrite(reading.log, LOG_INFO, "Server says: '%s'", code);
            }
            continue;
        }
        const char* value = nullptr;
        const int index = matchHeader(line, &value);
        logWrite(reading.log, LOG_REPLIES, "%s", shownHeaderLine(line).c_str());
        // The headers of an interim reply say nothing about the real one.
        if (isInterim(header.status)) {
            continue;
        }
        framingHeader(header.framing, line);
        if (startsWithNoCase(line, CONTENT_ENCODING)) {
            // Each line adds its codings to those of the lines before.
            if (!header.contentEncoding.empty())
                header.contentEncoding += ", ";
            header.contentEncoding += trimAsciiWhitespace(line + CONTENT_ENCODING.size());
        } else if (index == HEADER_CONTENT_LENGTH) {
            if (header.framing.badLength) {
                continue;
            }
            header.contentLength = header.framing.length;
            if (reading.takeLength != nullptr && !reading.takeLength(reading.context, header)) {
                return HEADER_REFUSED;
            }
        } else if (index >= 0 && KNOWN_HEADERS[index].field != nullptr) {
            copyCut(header.*KNOWN_HEADERS[index].field, value, KNOWN_HEADERS[index].width);
        }
    }
    return HEADER_CUT;
}
