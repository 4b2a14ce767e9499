/*
 * Drives a real job from a test through a window and its message loop. run() starts the job and
 * dispatches messages until UM_JOBDONE ends the loop, while runnerProc gathers lines and counters
 * in the RunnerState attached to the window.
 */
#include "tests/support/crawl_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crawl/jobjournal.h"
#include "crawl/jobwarc.h"

namespace {

constexpr std::uint32_t UM_PRESS = WM_USER + 200; // mp1: 0 Stop, 1 Skip

struct RunnerState {
    Job* job = nullptr;
    JobRecord record;
    const std::function<void(const std::string&)>* onLine = nullptr;
};

MsgResult runnerProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam) {
    auto* state = static_cast<RunnerState*>(windowData(window));
    if (state == nullptr)
        return 0;
    if (msg == UM_LOGLINE) {
        std::string line = reinterpret_cast<const char*>(mp1);
        // The time prefix takes ten characters; a shorter line is kept whole, because substr would
        // throw past its end.
        state->record.lines.push_back(line.size() >= 10 ? line.substr(10) : line);
        if (state->onLine != nullptr && *state->onLine)
            (*state->onLine)(state->record.lines.back());
    } else if (msg == UM_STATUS) {
        state->record.last = *reinterpret_cast<const JobStatus*>(mp1);
        // The record outlives this message and owns no URL text, so the copied pointer is not
        // kept.
        state->record.last.url = nullptr;
    } else if (msg == UM_JOBDONE) {
        state->record.jobsDone += 1;
        // A press dispatched after this finds no job and does nothing.
        state->job = nullptr;
        windowPostQuit();
    } else if (msg == UM_PRESS && state->job != nullptr) {
        if (mp1 == 0)
            stopJob(state->job);
        else
            skipItem(state->job);
    }
    return 0;
}

RunnerState* stateOf(WindowId window) {
    return static_cast<RunnerState*>(windowData(window));
}

} // namespace

JobRunner::JobRunner() {
    window_ = windowCreate(runnerProc, new RunnerState{});
}

JobRunner::~JobRunner() {
    RunnerState* state = stateOf(window_);
    // The window goes first because runnerProc reaches the state through it.
    windowDestroy(window_);
    delete state;
}

JobRecord JobRunner::run(const Settings& settings, const std::string& url) {
    RunnerState* state = stateOf(window_);
    state->record = JobRecord{};
    state->onLine = &onLine;
    state->job = startJob(settings, url, windowEvents(window_));
    EXPECT_NE(state->job, nullptr);
    if (state->job == nullptr)
        return state->record;
    WindowMessage msg{};
    while (windowGetMessage(&msg))
        windowDispatch(&msg);
    EXPECT_EQ(state->record.jobsDone, 1);
    // As at the program's end, so that the test may remove the data
    // directory before the next run.
    closeRunJournals();
    closeRunWarcs();
    return state->record;
}

void JobRunner::pressStop() {
    // Posting moves the press onto run()'s thread, so the job pointer is used only there and needs
    // no lock.
    windowPost(window_, UM_PRESS, 0, 0);
}

void JobRunner::pressSkip() {
    windowPost(window_, UM_PRESS, 1, 0);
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
    // Cutting at 300 characters keeps a failure message readable when a line is very long.
    for (const std::string& line : lines)
        text += line.substr(0, 300) + "\n";
    return text;
}
