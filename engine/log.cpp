#include "engine/log.h"

#include <cstdarg>
#include <ctime>

#include "engine/job.h"

namespace {

std::tm localNow() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return parts;
}

LogClock clockSource = localNow;

void holdLine(std::vector<HeldLogLine>& lines, std::uint32_t level, const char* format,
              std::va_list args) {
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    lines.push_back(HeldLogLine{level, std::move(text)});
}

} // namespace

void logSetClock(LogClock clock) {
    clockSource = clock != nullptr ? clock : localNow;
}

LogSink* logOpen(const std::optional<std::string>& path, HWND window, std::uint32_t mask) {
    auto* sink = new LogSink{};
    sink->window = window;
    sink->mask = mask;
    if (path && !path->empty()) {
        sink->file = std::fopen(path->c_str(), "a");
        if (sink->file != nullptr)
            std::fputc('\n', sink->file);
    }
    return sink;
}

void logClose(LogSink* sink) {
    if (sink == nullptr)
        return;
    if (sink->file != nullptr)
        std::fclose(sink->file);
    delete sink;
}

void logWrite(LogSink* sink, std::uint32_t level, const char* format, ...) {
    if (sink == nullptr || (sink->mask & level) == 0)
        return;
    std::va_list args;
    va_start(args, format);
    if (sink->held) {
        holdLine(*sink->held, level, format, args);
        va_end(args);
        return;
    }
    // One clock reading for both lines, so file and window agree.
    std::tm now = clockSource();
    if (sink->file != nullptr) {
        std::va_list fileArgs;
        va_copy(fileArgs, args);
        std::fprintf(sink->file, "%02d.%02d.%02d %02d:%02d:%02d  ", now.tm_mday, now.tm_mon + 1,
                     now.tm_year % 100, now.tm_hour, now.tm_min, now.tm_sec);
        std::vfprintf(sink->file, format, fileArgs);
        std::fputc('\n', sink->file);
        va_end(fileArgs);
    }
    if (sink->window != 0) {
        char line[LOG_WINDOW_LINE_WIDTH];
        int prefix = std::snprintf(line, sizeof line, "%02d:%02d:%02d  ", now.tm_hour % 100,
                                   now.tm_min % 100, now.tm_sec % 100);
        std::vsnprintf(line + prefix, sizeof line - static_cast<std::size_t>(prefix), format, args);
        WinSendMsg(sink->window, UM_LOGLINE, reinterpret_cast<MPARAM>(line), 0);
    }
    va_end(args);
}

LogSink* logOpenHeld(std::uint32_t mask) {
    auto* sink = new LogSink{};
    sink->mask = mask;
    sink->held = std::make_unique<std::vector<HeldLogLine>>();
    return sink;
}

std::vector<HeldLogLine> logTakeHeld(LogSink* sink) {
    std::vector<HeldLogLine> lines;
    if (sink != nullptr && sink->held)
        lines.swap(*sink->held);
    return lines;
}

void logReplay(LogSink* sink, const std::vector<HeldLogLine>& lines) {
    for (const HeldLogLine& line : lines)
        logWrite(sink, line.level, "%s", line.text.c_str());
}
