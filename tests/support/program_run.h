// The program itself as a child process: in a directory of its own, in console
// mode without a display, its output captured, killed when it hangs.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ProgramResult {
    int exitCode = -1;  // -1 when it did not end by exit
    int signal = 0;     // the signal that ended it, if one did
    double seconds = 0; // from start to end
    long peakRssKb = 0; // the child's peak resident size
    std::string out;    // standard output: the window lines
    std::string err;
};

struct ProgramRun {
    // Looked up on PATH when it holds no slash; the program under test by default.
    std::string program = QUILLOMAT_BIN;
    std::string workDir; // current directory of the program; its QUILL.INI lives there
    std::vector<std::string> args;
    // Set after the defaults (XDG_CONFIG_HOME is the work directory's "config"
    // folder, so no key file of the user is read), and so overriding them.
    std::vector<std::pair<std::string, std::string>> environment;
    int timeLimitSeconds = 60; // a run that hangs is killed and fails
    // SIGINT (Ctrl+C, the Stop button of the console) this long after the
    // start, when not negative.
    double interruptAfterSeconds = -1;
    // When not empty, SIGINT is sent once standard output holds this text.
    std::string interruptWhenOutputHas;
    // When set, polled while the program runs: SIGINT once it answers true.
    std::function<bool()> interruptWhen;
    // Sent in place of SIGINT by the rules above.
    int interruptSignal = SIGINT;
    // When true, the interrupt is sent once the program catches that signal.
    bool interruptWhenCaught = false;
    // Limit on the size of any file the program writes (RLIMIT_FSIZE), 0: none.
    long fileSizeLimit = 0;
    // The child's process id, filled in once it has been started.
    int* pid = nullptr;
    // Time from the interrupt to the end of the program, filled in by runProgram.
    double* secondsAfterInterrupt = nullptr;
};

// Runs the program with standard input from /dev/null and its standard output
// and error captured.
ProgramResult runProgram(const ProgramRun& run);
// The window lines of a console run without their "HH:MM:SS  " prefix.
std::vector<std::string> programMessages(const std::string& out);
