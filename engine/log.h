// A job's log: every message filtered by level, written with date and time to
// the log file and passed with the time to the sink's listener.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Where a log's lines are shown besides the file. Called on the thread that
// writes the line, in the order of the file's lines.
class LogListener {
  public:
    // `line` is the message with its time prefix, cut to LOG_SHOWN_LINE_WIDTH.
    virtual void logLine(std::uint32_t level, const char* line) = 0;

  protected:
    ~LogListener() = default;
};

// The listener's line, time prefix included, is cut to fit this buffer.
constexpr std::size_t LOG_SHOWN_LINE_WIDTH = 200;
// The file's lines are written out in blocks of about this size, whole lines
// only, so that a program cut short leaves a log that ends with a whole line.
constexpr std::size_t LOG_FILE_BLOCK = 64 * 1024;

// A line kept by a holding sink until it is written to the job's log, with
// the time it was written at.
struct HeldLogLine {
    std::uint32_t level;
    std::tm time;
    std::string text;
};

struct LogSink {
    std::FILE* file;       // none when no log file is configured, or it cannot be written
    LogListener* listener; // none: the lines go to the file alone
    std::uint32_t mask;
    std::string path;    // the log file's path, for the one line about a failure
    std::string pending; // file lines not yet written
    bool failed;         // the log file has failed once; the listener was told
    int error;           // the errno of that failure
    std::mutex lock;     // pending and file: logFlushAll comes from another thread;
                         // for a holding sink, held and forward
    // A holding sink keeps its lines here instead of writing them, until it
    // is released to `forward` (none: the lines are dropped), which takes
    // every line after.
    std::unique_ptr<std::vector<HeldLogLine>> held;
    bool released;
    LogSink* forward;
};

LogSink* logOpen(const std::optional<std::string>& path, LogListener* listener, std::uint32_t mask);
void logClose(LogSink* sink);
void logWrite(LogSink* sink, std::uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Writes out the file lines the sink holds.
void logFlush(LogSink* sink);
// logFlush for every open sink; any thread may call it.
void logFlushAll();

// A sink that keeps the lines of `mask` until logRelease: the lines of an
// item fetched ahead, shown when its turn comes.
LogSink* logOpenHeld(std::uint32_t mask);
// Writes the lines a holding sink has kept to `target`, each with the time it
// was written at, and from now on passes every line on to `target` as it
// comes. Any thread may release a sink that another writes to.
void logRelease(LogSink* sink, LogSink* target);

// The source of the local time for the line prefixes; tests set a fixed clock,
// nullptr restores the system's.
using LogClock = std::tm (*)();
void logSetClock(LogClock clock);
