/*
 * Turns a job's counters into the main window's status text and the progress display beside it.
 * Each status passed to showJobStatus takes two paths: formatJobStatus builds the text, fitting
 * the URL into the width the counters leave, while trackItem derives permille and speed. The speed
 * depends on earlier calls, because one tracker kept between calls holds the current item's URL,
 * last count and start time.
 */
#include "ui/status.h"

#include <algorithm>
#include <chrono>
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
    // The two single characters taken off are the terminating null and the '\r'. With counters of
    // 107 characters the URL gets 600 - 1 - 5 - 1 - 107 = 486.
    std::size_t room = STATUS_TEXT_WIDTH - 1 - URL_LABEL.size() - 1 - counters.size();
    std::string_view url = status.url == nullptr ? std::string_view() : status.url;
    std::string text(URL_LABEL);
    text += shortenUrl(url, room);
    text += '\r';
    text += counters;
    return text;
}

ItemProgress trackItem(ItemTracker& tracker, const JobStatus& status, std::int64_t nowMs) {
    std::string_view url = status.url == nullptr ? std::string_view() : status.url;
    if (url.empty()) {
        // Forgetting the item makes the next URL start a new clock, even if it is the same one.
        tracker = ItemTracker{};
        return ItemProgress{-1, -1};
    }
    if (url != tracker.url || status.itemReceived < tracker.received) {
        tracker.url = url;
        tracker.startMs = nowMs;
    }
    tracker.received = status.itemReceived;
    ItemProgress progress{-1, 0};
    if (status.itemSize > 0) {
        // Clamping holds the result within 0..1000 even when more arrives than was announced.
        std::int64_t received = std::clamp<std::int64_t>(status.itemReceived, 0, status.itemSize);
        progress.permille = static_cast<int>(received * 1000 / status.itemSize);
    }
    std::int64_t elapsed = nowMs - tracker.startMs;
    // The first status of an item has no elapsed time, so its rate stays 0; 2048 bytes after 500
    // ms give 4096.
    if (elapsed > 0 && status.itemReceived > 0)
        progress.bytesPerSecond = status.itemReceived * 1000 / elapsed;
    return progress;
}

std::string formatRate(std::int64_t bytesPerSecond) {
    char buffer[32];
    if (bytesPerSecond < 1024)
        std::snprintf(buffer, sizeof buffer, "%lld B/s", static_cast<long long>(bytesPerSecond));
    else if (bytesPerSecond < 1024 * 1024)
        std::snprintf(buffer, sizeof buffer, "%.1f KB/s", bytesPerSecond / 1024.0);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f MB/s", bytesPerSecond / (1024.0 * 1024.0));
    return buffer;
}

void showJobStatus(const JobStatus& status) {
    static ItemTracker tracker;
    screenSetText(ID_MAINWND, ID_STATUSLINE, formatJobStatus(status));
    // A steady clock keeps changes of the system time out of the rate.
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    ItemProgress progress = trackItem(
        tracker, status, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    screenShowProgress(ID_MAINWND, ID_STATUSLINE, progress.permille,
                       progress.bytesPerSecond < 0 ? std::string()
                                                   : formatRate(progress.bytesPerSecond));
}
