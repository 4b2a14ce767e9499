// Running retrieval the two ways the hardening tests need: a job on the test's
// own message loop (with Stop and Skip pressed from another thread), and the
// program itself as a child process in a directory of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings.h"
#include "engine/job.h"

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

    // Runs one job for `url` to its UM_JOBDONE; the record of that job.
    JobRecord run(const Settings& settings, const std::string& url);
    // From any thread, while run() is busy: press Stop or Skip.
    void pressStop();
    void pressSkip();

  private:
    HWND window_ = 0;
};

bool hasLine(const JobRecord& record, const std::string& line);
int countLines(const JobRecord& record, const std::string& line);
// Whether some line contains `text`.
bool hasText(const JobRecord& record, const std::string& text);
std::string joinLines(const std::vector<std::string>& lines);

// A fresh directory under the test's temporary directory.
std::string makeTempDir(const std::string& prefix);
void removeTree(const std::string& path);
// Every regular file below `dir`, as paths relative to it, sorted.
std::vector<std::string> filesBelow(const std::string& dir);
std::string fileText(const std::string& path);
void putFile(const std::string& path, const std::string& contents);

struct ProgramResult {
    int exitCode = -1;  // -1 when it did not end by exit
    int signal = 0;     // the signal that ended it, if one did
    double seconds = 0; // from start to end
    long peakRssKb = 0; // the child's peak resident size
    std::string out;    // standard output: the window lines
    std::string err;
};

struct ProgramRun {
    std::string workDir; // current directory of the program; its QUILL.INI lives there
    std::vector<std::string> args;
    int timeLimitSeconds = 60; // a run that hangs is killed and fails
    // SIGINT (Ctrl+C, the Stop button of the console) this long after the
    // start, when not negative.
    double interruptAfterSeconds = -1;
    // When not empty, SIGINT is sent once standard output holds this text.
    std::string interruptWhenOutputHas;
    // Limit on the size of any file the program writes (RLIMIT_FSIZE), 0: none.
    long fileSizeLimit = 0;
    // Time from the interrupt to the end of the program, filled in by runProgram.
    double* secondsAfterInterrupt = nullptr;
};

// Runs the program in console mode without a display, with its key file in
// the work directory's "config" folder.
ProgramResult runProgram(const ProgramRun& run);
// The window lines of a console run without their "HH:MM:SS  " prefix.
std::vector<std::string> programMessages(const std::string& out);
