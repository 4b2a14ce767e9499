// How a job tells what it does to whoever shows it: the main window, the
// console, a test. Every call comes from the job's worker thread (or one of
// its fetch slots for a line held for later); an implementation must neither
// call back into the job nor wait for a thread that waits for the job.
#pragma once

#include "crawl/jobstatus.h"
#include "engine/log.h"

class JobEvents : public LogListener {
  public:
    virtual ~JobEvents() = default;
    // The job's counters and its current item's progress. Only the latest is
    // worth showing: one may replace another not yet shown.
    virtual void status(const JobStatus& status) = 0;
    // The job's last call: it has ended and nothing of it is used after this
    // returns. The call may wait until whoever shows the job has taken it in.
    virtual void jobDone() = 0;
};
