#include "tests/support/crawl_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr std::uint32_t UM_PRESS = WM_USER + 200; // mp1: 0 Stop, 1 Skip

struct RunnerState {
    Job* job = nullptr;
    JobRecord record;
};

MRESULT runnerProc(HWND window, std::uint32_t msg, MPARAM mp1, MPARAM) {
    auto* state = static_cast<RunnerState*>(WinQueryWindowPtr(window));
    if (state == nullptr)
        return 0;
    if (msg == UM_LOGLINE) {
        std::string line = reinterpret_cast<const char*>(mp1);
        state->record.lines.push_back(line.size() >= 10 ? line.substr(10) : line);
    } else if (msg == UM_STATUS) {
        state->record.last = *reinterpret_cast<const JobStatus*>(mp1);
        state->record.last.url = nullptr;
    } else if (msg == UM_JOBDONE) {
        state->record.jobsDone += 1;
        state->job = nullptr;
        WinPostQuitMsg();
    } else if (msg == UM_PRESS && state->job != nullptr) {
        if (mp1 == 0)
            stopJob(state->job);
        else
            skipItem(state->job);
    }
    return 0;
}

RunnerState* stateOf(HWND window) {
    return static_cast<RunnerState*>(WinQueryWindowPtr(window));
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

JobRunner::JobRunner() {
    window_ = WinCreateWindow(runnerProc, new RunnerState{});
}

JobRunner::~JobRunner() {
    RunnerState* state = stateOf(window_);
    WinDestroyWindow(window_);
    delete state;
}

JobRecord JobRunner::run(const Settings& settings, const std::string& url) {
    RunnerState* state = stateOf(window_);
    state->record = JobRecord{};
    state->job = startJob(settings, url, window_);
    EXPECT_NE(state->job, nullptr);
    if (state->job == nullptr)
        return state->record;
    QMSG msg{};
    while (WinGetMsg(&msg))
        WinDispatchMsg(&msg);
    EXPECT_EQ(state->record.jobsDone, 1);
    return state->record;
}

void JobRunner::pressStop() {
    WinPostMsg(window_, UM_PRESS, 0, 0);
}

void JobRunner::pressSkip() {
    WinPostMsg(window_, UM_PRESS, 1, 0);
}

bool hasLine(const JobRecord& record, const std::string& line) {
    return countLines(record, line) > 0;
}

int countLines(const JobRecord& record, const std::string& line) {
    return static_cast<int>(std::count(record.lines.begin(), record.lines.end(), line));
}

bool hasText(const JobRecord& record, const std::string& text) {
    return std::any_of(record.lines.begin(), record.lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line.substr(0, 300) + "\n";
    return text;
}

std::string makeTempDir(const std::string& prefix) {
    std::string pattern = ::testing::TempDir() + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

void removeTree(const std::string& path) {
    std::error_code ignored;
    // Folders made read-only by a test must be writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored))
            chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> filesBelow(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file())
            files.push_back(std::filesystem::relative(it->path(), dir).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void putFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

ProgramResult runProgram(const ProgramRun& run) {
    ProgramResult result;
    // Kept apart from the work directory, which a test may make unwritable.
    const std::string outDir = makeTempDir("output");
    const std::string outPath = outDir + "/stdout";
    const std::string errPath = outDir + "/stderr";
    const auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        if (chdir(run.workDir.c_str()) != 0)
            _exit(126);
        setpgid(0, 0);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("QUILLOMAT_UI", "console", 1);
        setenv("XDG_CONFIG_HOME", (run.workDir + "/config").c_str(), 1);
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
            setrlimit(RLIMIT_FSIZE, &limit);
            // A write past the limit then fails with EFBIG instead of killing the program.
            signal(SIGXFSZ, SIG_IGN);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QUILLOMAT_BIN));
        for (const std::string& arg : run.args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(QUILLOMAT_BIN, argv.data());
        _exit(127);
    }
    EXPECT_GT(child, 0);
    if (child <= 0)
        return result;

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
            wait4(child, &status, 0, &usage);
            break;
        }
        bool interruptNow = run.interruptAfterSeconds >= 0 && elapsed >= run.interruptAfterSeconds;
        if (!run.interruptWhenOutputHas.empty())
            interruptNow = fileText(outPath).find(run.interruptWhenOutputHas) != std::string::npos;
        if (!interrupted && interruptNow) {
            kill(child, SIGINT);
            interrupted = true;
            interruptedAt = elapsed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.seconds = secondsSince(start);
    if (run.secondsAfterInterrupt != nullptr)
        *run.secondsAfterInterrupt = interrupted ? result.seconds - interruptedAt : -1;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.peakRssKb = usage.ru_maxrss;
    result.out = fileText(outPath);
    result.err = fileText(errPath);
    removeTree(outDir);
    return result;
}

std::vector<std::string> programMessages(const std::string& out) {
    std::vector<std::string> messages;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        messages.push_back(line.size() >= 10 ? line.substr(10) : line);
    return messages;
}
