// A job's events as messages to the window that shows it. Lines and statuses
// travel as posted copies, taken in batches and bounded in number (a full
// queue makes the worker wait; the main thread never waits for it); the end
// is sent, so that the window has handled every line before it learns that
// the job has ended.
#pragma once

#include <cstdint>
#include <memory>

#include "crawl/jobevents.h"
#include "platform/window.h"

constexpr std::uint32_t UM_LOGLINE = WM_USER + 1; // mp1: a copy of the line
constexpr std::uint32_t UM_JOBDONE = WM_USER + 2; // no parameters
constexpr std::uint32_t UM_STATUS = WM_USER + 3;  // mp1: a copy, const JobStatus*

// The events of a job shown by `window`; a window destroyed meanwhile makes
// every event a no-op.
std::unique_ptr<JobEvents> windowEvents(WindowId window);
