/*
 * Runs a program as a child process for a test and reports how it ended. runProgram forks; the
 * child sets up its directory, environment, descriptors and file size limit before it executes the
 * program, while the parent polls every 5 ms for its end, the time limit and the condition that
 * triggers the interrupt. Output goes to files instead of pipes, so the child can't block on a
 * full pipe and the parent can search the text during the run. programMessages then strips the
 * time prefix from such output.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/support/files.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The program has a handler for `signal` (the "SigCgt" mask of its status).
bool catches(pid_t child, int signal) {
    std::istringstream status(readFile("/proc/" + std::to_string(child) + "/status"));
    for (std::string line; std::getline(status, line);) {
        // The mask is hexadecimal with signal n at bit n - 1: SIGINT is 2, so a mask of 2 shifted
        // right by 1 leaves 1, which means caught.
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    }
    return false;
}

// The first rule that is set decides alone: with an output text given, interruptAfterSeconds isn't
// looked at.
bool interruptNow(const ProgramRun& run, pid_t child, double elapsed, const std::string& outPath) {
    if (run.interruptWhenCaught)
        return catches(child, run.interruptSignal);
    if (run.interruptWhen)
        return run.interruptWhen();
    if (!run.interruptWhenOutputHas.empty())
        return readFile(outPath).find(run.interruptWhenOutputHas) != std::string::npos;
    return run.interruptAfterSeconds >= 0 && elapsed >= run.interruptAfterSeconds;
}

} // namespace

ProgramResult runProgram(const ProgramRun& run) {
    ProgramResult result;
    // Kept apart from the work directory, which a test may make unwritable.
    const std::string outDir = makeTempDir("output");
    EXPECT_FALSE(outDir.empty());
    if (outDir.empty())
        return result;
    const std::string outPath = outDir + "/stdout";
    const std::string errPath = outDir + "/stderr";
    const auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        if (chdir(run.workDir.c_str()) != 0)
            _exit(126);
        // In a process group of its own, the child doesn't get a Ctrl+C typed at the terminal of
        // the test run.
        setpgid(0, 0);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("QUILLOMAT_UI", "console", 1);
        setenv("XDG_CONFIG_HOME", (run.workDir + "/config").c_str(), 1);
        for (const auto& [name, value] : run.environment)
            setenv(name.c_str(), value.c_str(), 1);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int devNull = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || devNull < 0)
            _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        dup2(devNull, 0);
        if (run.fileSizeLimit > 0) {
            rlimit limit{static_cast<rlim_t>(run.fileSizeLimit),
                         static_cast<rlim_t>(run.fileSizeLimit)};
            // The limit also covers the captured stdout and stderr, which are regular files. Both
            // it and the ignored signal survive execvp.
            setrlimit(RLIMIT_FSIZE, &limit);
            // A write past the limit then fails with EFBIG instead of killing the program.
            signal(SIGXFSZ, SIG_IGN);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(run.program.c_str()));
        for (const std::string& arg : run.args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(run.program.c_str(), argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output copied
        // from the test process by fork.
        _exit(127);
    }
    EXPECT_GT(child, 0);
    if (child <= 0)
        return result;
    if (run.pid != nullptr)
        *run.pid = child;

    bool interrupted = false;
    double interruptedAt = 0;
    int status = 0;
    rusage usage{};
    for (;;) {
        pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child)
            break;
        const double elapsed = secondsSince(start);
        if (elapsed > run.timeLimitSeconds) {
            ADD_FAILURE() << "the program did not end within " << run.timeLimitSeconds << " s";
            kill(child, SIGKILL);
            // A blocking wait reaps the killed child and fills in `status`, so the result reports
            // SIGKILL and keeps exitCode at -1.
            wait4(child, &status, 0, &usage);
            break;
        }
        if (!interrupted && interruptNow(run, child, elapsed, outPath)) {
            kill(child, run.interruptSignal);
            interrupted = true;
            interruptedAt = elapsed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.seconds = secondsSince(start);
    // An interrupt at 1.5 s and an end at 1.75 s give 0.25; without an interrupt it is -1.
    if (run.secondsAfterInterrupt != nullptr)
        *run.secondsAfterInterrupt = interrupted ? result.seconds - interruptedAt : -1;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.peakRssKb = usage.ru_maxrss;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    removeTree(outDir);
    return result;
}

// The prefix is 8 characters of time and 2 spaces, hence 10; a shorter line is kept whole.
std::vector<std::string> programMessages(const std::string& out) {
    std::vector<std::string> messages;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        messages.push_back(line.size() >= 10 ? line.substr(10) : line);
    return messages;
}
