// Running a job on the test's own message loop, with Stop and Skip pressed
// from another thread, and looking at the lines its window received.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "crawl/job.h"
#include "ui/windowevents.h"

// What the window of a job received: its lines without the time prefix, and
// the counters of the last status.
struct JobRecord {
    std::vector<std::string> lines;
    JobStatus last{};
    int jobsDone = 0;
};

class JobRunner {
  public:
    JobRunner();
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Runs one job for `url` to its UM_JOBDONE, as a run of its own that
    // closes the journals it opened; the record of that job.
    JobRecord run(const Settings& settings, const std::string& url);
    // From any thread, while run() is busy: press Stop or Skip.
    void pressStop();
    void pressSkip();
    // Called on run()'s thread with each line as the window receives it,
    // without its time prefix; set before run().
    std::function<void(const std::string& line)> onLine;

  private:
    WindowId window_ = 0;
};

bool hasLine(const JobRecord& record, const std::string& line);
int countLines(const JobRecord& record, const std::string& line);
// Whether some line contains `text`.
bool hasText(const JobRecord& record, const std::string& text);
std::string joinLines(const std::vector<std::string>& lines);
