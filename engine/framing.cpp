#include "engine/framing.h"

#include <string_view>

#include "platform/text.h"

namespace {

// The value of `line` when it is a `name` header line, else false.
bool headerValue(std::string_view line, std::string_view name, std::string_view& value) {
    if (line.size() <= name.size() || line[name.size()] != ':' || !startsWithNoCase(line, name))
        return false;
    value = trimAsciiWhitespace(line.substr(name.size() + 1));
    return true;
}

// Calls `each` with every element of a comma-separated list, trimmed; empty
// elements are skipped, as the list rule allows.
template <typename Each> void forEachElement(std::string_view list, Each each) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view element = trimAsciiWhitespace(list.substr(0, comma));
        if (!element.empty())
            each(element);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
}

// A Content-Length element: digits only, within 64 bits.
bool parseLength(std::string_view text, std::int64_t& out) {
    if (text.empty())
        return false;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const int digit = c - '0';
        if (value > (INT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

void takeLength(ReplyFraming& framing, std::string_view value) {
    bool any = false;
    forEachElement(value, [&](std::string_view element) {
        std::int64_t length = 0;
        any = true;
        if (!parseLength(element, length) || (framing.hasLength && length != framing.length)) {
            framing.badLength = true;
            return;
        }
        framing.hasLength = true;
        framing.length = length;
    });
    if (!any)
        framing.badLength = true;
}

void takeCodings(ReplyFraming& framing, std::string_view value) {
    forEachElement(value, [&](std::string_view element) {
        // A coding may carry parameters after a ';'.
        const std::string_view coding = trimAsciiWhitespace(element.substr(0, element.find(';')));
        framing.chunked = equalsNoCase(coding, "chunked");
        framing.otherCoding = !framing.chunked;
    });
}

} // namespace

void framingStatusLine(ReplyFraming& framing, const char* line) {
    framing = ReplyFraming{};
    // The caller has checked the "HTTP/1." that starts the line.
    const char minor = line[7];
    framing.http11 = minor >= '1' && minor <= '9';
}

void framingHeader(ReplyFraming& framing, const char* line) {
    std::string_view value;
    if (headerValue(line, "Content-Length", value)) {
        takeLength(framing, value);
    } else if (headerValue(line, "Transfer-Encoding", value)) {
        takeCodings(framing, value);
    } else if (headerValue(line, "Connection", value)) {
        forEachElement(value, [&](std::string_view option) {
            if (equalsNoCase(option, "close"))
                framing.close = true;
        });
    }
}

BodyEnd framingBodyEnd(const ReplyFraming& framing, int status) {
    if ((status >= 100 && status <= 199) || status == 204 || status == 304)
        return BODY_NONE;
    // A transfer coding outranks a length. Servers and proxies send chunked
    // bodies to HTTP/1.0 requests and in HTTP/1.0 replies too: such a body is
    // decoded all the same, and the connection is not trusted afterwards.
    if (framing.chunked)
        return BODY_CHUNKED;
    if (framing.otherCoding || framing.badLength || !framing.hasLength)
        return BODY_CLOSE;
    return BODY_LENGTH;
}

bool framingKeepsConnection(const ReplyFraming& framing, BodyEnd end) {
    return framing.http11 && !framing.close && end != BODY_CLOSE;
}
