// How a job tells what it does to whoever shows it: the main window (on the
// desktop or the console), a test. Every call comes from a thread of the job:
// its worker, or for the status of the item shown a slot fetching ahead, one
// at a time. An implementation never calls back into the job.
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
