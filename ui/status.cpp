#include "ui/status.h"

#include <cinttypes>
#include <cstdio>

#include "ui/dlgids.h"

namespace {

constexpr std::string_view URL_LABEL = "URL: ";
constexpr std::string_view ELLIPSIS = "...";

std::string formatCounters(const JobStatus& status) {
    // Every counter at its widest (20 characters) still fits.
    char buffer[STATUS_TEXT_WIDTH];
    std::snprintf(buffer, sizeof buffer,
                  "Bytes retr.: %6" PRId64 "; Bytes this: %6" PRId64 "; Bytes: %6" PRId64
                  "; Pages retr.: %4" PRId64 "; Pages tried: %4" PRId64 "; Pending: %4" PRId64,
                  status.totalReceived, status.itemSize, status.itemReceived, status.pagesRetrieved,
                  status.pagesTried, status.pending);
    return buffer;
}

// Keeps the start (scheme and host) and the end (the item's name) of a URL that
// does not fit, joined by an ellipsis.
std::string shortenUrl(std::string_view url, std::size_t room) {
    if (url.size() <= room)
        return std::string(url);
    std::size_t kept = room - ELLIPSIS.size();
    std::size_t head = kept - kept / 2;
    std::size_t tail = kept / 2;
    std::string shortened(url.substr(0, head));
    shortened += ELLIPSIS;
    shortened += url.substr(url.size() - tail);
    return shortened;
}

} // namespace

std::string formatJobStatus(const JobStatus& status) {
    std::string counters = formatCounters(status);
    std::size_t room = STATUS_TEXT_WIDTH - 1 - URL_LABEL.size() - 1 - counters.size();
    std::string_view url = status.url == nullptr ? std::string_view() : status.url;
    std::string text(URL_LABEL);
    text += shortenUrl(url, room);
    text += '\r';
    text += counters;
    return text;
}

void showJobStatus(const JobStatus& status) {
    screenSetText(ID_MAINWND, ID_STATUSLINE, formatJobStatus(status));
}
