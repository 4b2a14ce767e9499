// The main window's status line: the progress of the running job.
#pragma once

#include <cstddef>
#include <string>

#include "engine/job.h"
#include "ui/screen.h"

// The status text is at most this wide minus one.
constexpr std::size_t STATUS_TEXT_WIDTH = 600;

// "URL: %s\rBytes retr.: %6d; ..." with the counters of `status`. A URL too long
// for the width loses its middle, so the counters line always stays whole.
std::string formatJobStatus(const JobStatus& status);

// Shows the status text in the main window's status line.
void showJobStatus(const JobStatus& status);
