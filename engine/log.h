// A job's log: every message filtered by level, written with date and time to
// the log file and sent with the time to the window as UM_LOGLINE.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "platform/window.h"

// The window line, time prefix included, is cut to fit this buffer.
constexpr std::size_t LOG_WINDOW_LINE_WIDTH = 200;

struct LogSink {
    std::FILE* file; // none when no log file is configured or it cannot be opened
    HWND window;     // 0: no window output
    std::uint32_t mask;
};

LogSink* logOpen(const std::optional<std::string>& path, HWND window, std::uint32_t mask);
void logClose(LogSink* sink);
void logWrite(LogSink* sink, std::uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The source of the local time for the line prefixes; tests set a fixed clock,
// nullptr restores the system's.
using LogClock = std::tm (*)();
void logSetClock(LogClock clock);
