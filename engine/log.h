// A job's log: every message filtered by level, written with date and time to
// the log file and sent with the time to the window as UM_LOGLINE.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window.h"

// The window line, time prefix included, is cut to fit this buffer.
constexpr std::size_t LOG_WINDOW_LINE_WIDTH = 200;

// A line kept by a holding sink until it is written to the job's log.
struct HeldLogLine {
    std::uint32_t level;
    std::string text;
};

struct LogSink {
    std::FILE* file; // none when no log file is configured or it cannot be opened
    HWND window;     // 0: no window output
    std::uint32_t mask;
    // A holding sink keeps its lines here instead of writing them.
    std::unique_ptr<std::vector<HeldLogLine>> held;
};

LogSink* logOpen(const std::optional<std::string>& path, HWND window, std::uint32_t mask);
void logClose(LogSink* sink);
void logWrite(LogSink* sink, std::uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A sink that keeps the lines of `mask` for logReplay: the lines of an item
// fetched ahead, shown when its turn comes.
LogSink* logOpenHeld(std::uint32_t mask);
// The lines a holding sink has kept, in their order; it keeps none after.
std::vector<HeldLogLine> logTakeHeld(LogSink* sink);
// Writes kept lines to `sink` as logWrite writes them, with the time of now.
void logReplay(LogSink* sink, const std::vector<HeldLogLine>& lines);

// The source of the local time for the line prefixes; tests set a fixed clock,
// nullptr restores the system's.
using LogClock = std::tm (*)();
void logSetClock(LogClock clock);
