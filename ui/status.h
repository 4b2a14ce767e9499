// The main window's status line: the progress of the running job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crawl/jobstatus.h"
#include "ui/screen.h"

// The status text is at most this wide minus one.
constexpr std::size_t STATUS_TEXT_WIDTH = 600;

// "URL: %s\rBytes retr.: %6d; ..." with the counters of `status`. A URL too long
// for the width loses its middle, so the counters line always stays whole.
std::string formatJobStatus(const JobStatus& status);

// Shows the status text in the main window's status line, and beside it the
// current item's progress.
void showJobStatus(const JobStatus& status);

// The current item as the status strip shows it beside the text.
struct ItemProgress {
    int permille;                // of the announced size; -1 when none was announced
    std::int64_t bytesPerSecond; // since the item's first status; -1 when no item is
};

// Follows the items of a job from its statuses: a new item begins when the
// URL changes or its received count goes back.
struct ItemTracker {
    std::string url;
    std::int64_t received = 0;
    std::int64_t startMs = 0;
};

ItemProgress trackItem(ItemTracker& tracker, const JobStatus& status, std::int64_t nowMs);

// "512 B/s", "12.3 KB/s", "4.5 MB/s" (units of 1024).
std::string formatRate(std::int64_t bytesPerSecond);
