#include "engine/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/settings.h"

namespace {

std::tm localNow() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return parts;
}

LogClock clockSource = localNow;

// The sinks that logFlushAll reaches. Never destroyed: a worker may close its
// log while the program ends.
struct OpenSinks {
    std::mutex lock;
    std::vector<LogSink*> sinks;
};

OpenSinks& openSinks() {
    static OpenSinks* instance = new OpenSinks();
    return *instance;
}

void listenerLine(LogSink* sink, std::uint32_t level, const std::tm& now, const char* format,
                  std::va_list args) {
    char line[LOG_SHOWN_LINE_WIDTH];
    int prefix = std::snprintf(line, sizeof line, "%02d:%02d:%02d  ", now.tm_hour % 100,
                               now.tm_min % 100, now.tm_sec % 100);
    std::vsnprintf(line + prefix, sizeof line - static_cast<std::size_t>(prefix), format, args);
    sink->listener->logLine(level, line);
}

void listenerMessage(LogSink* sink, const char* format, ...) __attribute__((format(printf, 2, 3)));
void listenerMessage(LogSink* sink, const char* format, ...) {
    if (sink->listener == nullptr || (sink->mask & LOG_NORMAL) == 0)
        return;
    std::va_list args;
    va_start(args, format);
    listenerLine(sink, LOG_NORMAL, clockSource(), format, args);
    va_end(args);
}

// True when this is the file's first failure, which keeps its errno.
bool noteFailure(LogSink* sink, int error) {
    if (sink->failed)
        return false;
    sink->failed = true;
    sink->error = error;
    return true;
}

// Writes out the pending lines; caller holds the sink's lock. True when this
// was the file's first failure: the job goes on without its file, and the
// caller, once it has let go of the lock, tells the listener.
bool writePending(LogSink* sink) {
    if (sink->file == nullptr || sink->pending.empty())
        return false;
    std::size_t size = sink->pending.size();
    std::size_t written = std::fwrite(sink->pending.data(), 1, size, sink->file);
    sink->pending.clear();
    if (written == size)
        return false;
    const int error = errno;
    std::fclose(sink->file);
    sink->file = nullptr;
    return noteFailure(sink, error);
}

// The log file cannot tell of its own failure: the listener shows it, once,
// where every other line of the job is shown too.
void reportFailure(LogSink* sink) {
    listenerMessage(sink, "Can't write log file '%s'!", sink->path.c_str());
    listenerMessage(sink, "%s", std::strerror(sink->error));
}

void fileLine(LogSink* sink, const std::tm& now, const char* format, std::va_list args) {
    std::unique_lock guard(sink->lock);
    if (sink->file == nullptr)
        return;
    char line[1024];
    // Each field is cut to two digits (and a sign), so the prefix is short.
    int written = std::snprintf(line, sizeof line, "%02d.%02d.%02d %02d:%02d:%02d  ",
                                now.tm_mday % 100, (now.tm_mon + 1) % 100, now.tm_year % 100,
                                now.tm_hour % 100, now.tm_min % 100, now.tm_sec % 100);
    const std::size_t PREFIX = static_cast<std::size_t>(std::clamp(written, 0, 64));
    std::va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(line + PREFIX, sizeof line - PREFIX, format, args);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof line - PREFIX) {
        sink->pending.append(line, PREFIX + static_cast<std::size_t>(length));
    } else if (length >= 0) {
        // A long message (a header line, a URL) is written whole.
        std::vector<char> whole(PREFIX + static_cast<std::size_t>(length) + 1);
        std::memcpy(whole.data(), line, PREFIX);
        std::vsnprintf(whole.data() + PREFIX, whole.size() - PREFIX, format, again);
        sink->pending.append(whole.data(), whole.size() - 1);
    }
    va_end(again);
    sink->pending.push_back('\n');
    bool failed = sink->pending.size() >= LOG_FILE_BLOCK && writePending(sink);
    guard.unlock();
    if (failed)
        reportFailure(sink);
}

void holdLine(std::vector<HeldLogLine>& lines, std::uint32_t level, const std::tm& now,
              const char* format, std::va_list args) {
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    lines.push_back(HeldLogLine{level, now, std::move(text)});
}

// One clock reading for both lines, so file and listener agree.
void writeLine(LogSink* sink, std::uint32_t level, const std::tm& now, const char* format,
               std::va_list args) {
    std::va_list fileArgs;
    va_copy(fileArgs, args);
    fileLine(sink, now, format, fileArgs);
    va_end(fileArgs);
    if (sink->listener != nullptr)
        listenerLine(sink, level, now, format, args);
}

void writeLineAt(LogSink* sink, std::uint32_t level, const std::tm& time, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void writeLineAt(LogSink* sink, std::uint32_t level, const std::tm& time, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    writeLine(sink, level, time, format, args);
    va_end(args);
}

} // namespace

void logSetClock(LogClock clock) {
    clockSource = clock != nullptr ? clock : localNow;
}

LogSink* logOpen(const std::optional<std::string>& path, LogListener* listener,
                 std::uint32_t mask) {
    auto* sink = new LogSink{};
    sink->listener = listener;
    sink->mask = mask;
    if (!path || path->empty())
        return sink;
    sink->path = *path;
    sink->file = std::fopen(path->c_str(), "a");
    if (sink->file == nullptr) {
        noteFailure(sink, errno);
        reportFailure(sink);
        return sink;
    }
    // The lines are kept in `pending` and written in whole blocks.
    std::setvbuf(sink->file, nullptr, _IONBF, 0);
    sink->pending.push_back('\n');
    // At once, so that a file that takes nothing is reported before the first item.
    if (writePending(sink))
        reportFailure(sink);
    std::lock_guard guard(openSinks().lock);
    openSinks().sinks.push_back(sink);
    return sink;
}

void logClose(LogSink* sink) {
    if (sink == nullptr)
        return;
    {
        std::lock_guard guard(openSinks().lock);
        std::erase(openSinks().sinks, sink);
    }
    // No other thread reaches the sink now.
    bool failed = writePending(sink);
    if (sink->file != nullptr && std::fclose(sink->file) != 0)
        failed = noteFailure(sink, errno);
    if (failed)
        reportFailure(sink);
    delete sink;
}

void logFlush(LogSink* sink) {
    std::unique_lock guard(sink->lock);
    bool failed = writePending(sink);
    guard.unlock();
    if (failed)
        reportFailure(sink);
}

void logFlushAll() {
    std::lock_guard guard(openSinks().lock);
    for (LogSink* sink : openSinks().sinks)
        logFlush(sink);
}

void logWrite(LogSink* sink, std::uint32_t level, const char* format, ...) {
    if (sink == nullptr || (sink->mask & level) == 0)
        return;
    std::va_list args;
    va_start(args, format);
    if (!sink->held) {
        writeLine(sink, level, clockSource(), format, args);
        va_end(args);
        return;
    }
    std::lock_guard guard(sink->lock);
    if (!sink->released) {
        holdLine(*sink->held, level, clockSource(), format, args);
    } else if (sink->forward != nullptr && (sink->forward->mask & level) != 0) {
        writeLine(sink->forward, level, clockSource(), format, args);
    }
    va_end(args);
}

LogSink* logOpenHeld(std::uint32_t mask) {
    auto* sink = new LogSink{};
    sink->mask = mask;
    sink->held = std::make_unique<std::vector<HeldLogLine>>();
    return sink;
}

void logRelease(LogSink* sink, LogSink* target) {
    std::lock_guard guard(sink->lock);
    for (const HeldLogLine& line : *sink->held) {
        if (target != nullptr && (target->mask & line.level) != 0)
            writeLineAt(target, line.level, line.time, "%s", line.text.c_str());
    }
    sink->held->clear();
    sink->forward = target;
    sink->released = true;
}
