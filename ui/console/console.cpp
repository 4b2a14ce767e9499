#include "ui/console/console.h"

#include <chrono>
#include <csignal>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/signals.h"
#include "ui/dlgids.h"

namespace {

bool isControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

using Clock = std::chrono::steady_clock;

// A job sends a status for every block it receives, thousands a second; a
// terminal shows no more than this many redraws a second, so the others would
// only cost. The latest status is drawn when the loop falls idle.
constexpr auto STATUS_REDRAW_INTERVAL = std::chrono::milliseconds(50);
// Messages that go to a file or a pipe are written in blocks, not line by
// line; a line waits no longer than this, or until the loop falls idle.
constexpr auto OUTPUT_FLUSH_INTERVAL = std::chrono::milliseconds(20);

struct Console {
    WindowId client;
    bool statusOnTerminal;     // standard error is a terminal
    bool outputOnTerminal;     // standard output is a terminal
    bool sharedTerminal;       // standard output goes to that terminal too
    std::string statusLine;    // the line drawn last, empty when none is
    std::string pendingStatus; // the status text to draw next
    bool statusPending;        // pendingStatus is newer than the line drawn
    Clock::time_point lastDraw;
    Clock::time_point lastFlush;
    bool outputPending; // lines written to stdout but not flushed
    int lines;          // lines of the message list since it was emptied
};

Console console{};

std::size_t terminalWidth() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        return size.ws_col;
    return 80;
}

void drawStatus() {
    if (console.statusPending) {
        console.statusLine = consoleStatusLine(console.pendingStatus, terminalWidth() - 1);
        console.statusPending = false;
    }
    std::fprintf(stderr, "\r%s\033[K", console.statusLine.c_str());
    std::fflush(stderr);
    console.lastDraw = Clock::now();
}

void flushOutput() {
    std::fflush(stdout);
    console.outputPending = false;
    console.lastFlush = Clock::now();
}

void onIdle() {
    if (console.outputPending)
        flushOutput();
    if (console.statusPending)
        drawStatus();
}

void eraseStatus() {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

int createMainFrame(WindowId client, bool batch) {
    if (!batch) {
        std::fputs("quillomat: no display; give start URLs to run a batch\n", stderr);
        return 1;
    }
    console = Console{};
    console.client = client;
    console.statusOnTerminal = isatty(STDERR_FILENO) != 0;
    console.outputOnTerminal = isatty(STDOUT_FILENO) != 0;
    console.sharedTerminal = console.statusOnTerminal && console.outputOnTerminal;
    console.lastFlush = Clock::now();
    windowSetIdleHook(onIdle);
    catchSignal(SIGINT, client, WM_COMMAND, ID_STOP);
    return 0;
}

void destroyMainFrame() {
    releaseSignal(SIGINT);
    windowSetIdleHook(nullptr);
    onIdle();
    // Leave the last status standing above the shell's prompt.
    if (!console.statusLine.empty())
        std::fputc('\n', stderr);
    console.statusLine.clear();
    console.client = 0;
}

void runLoop() {
    WindowMessage msg{};
    while (windowGetMessage(&msg))
        windowDispatch(&msg);
}

int insertItem(ScreenWindow window, std::uint32_t control, int, const std::string& text) {
    if (window != ID_MAINWND || control != ID_MSGLIST)
        return 0;
    bool redraw = console.sharedTerminal && !console.statusLine.empty();
    if (redraw)
        eraseStatus();
    // A server's bytes reach these lines (locations, links, header lines); on a
    // terminal they must not act as escape sequences.
    std::fputs(console.outputOnTerminal ? terminalSafeText(text).c_str() : text.c_str(), stdout);
    std::fputc('\n', stdout);
    console.outputPending = true;
    if (console.outputOnTerminal || Clock::now() - console.lastFlush >= OUTPUT_FLUSH_INTERVAL)
        flushOutput();
    if (redraw)
        drawStatus();
    return console.lines++;
}

void deleteAll(ScreenWindow window, std::uint32_t control) {
    if (window == ID_MAINWND && control == ID_MSGLIST)
        console.lines = 0;
}

void setText(ScreenWindow window, std::uint32_t control, const std::string& text) {
    if (window != ID_MAINWND || control != ID_STATUSLINE || !console.statusOnTerminal)
        return;
    console.pendingStatus = text;
    console.statusPending = true;
    if (Clock::now() - console.lastDraw >= STATUS_REDRAW_INTERVAL)
        drawStatus();
}

// While the console view is up with no terminal for the status line, the
// status texts it would show are dropped.
bool dropsStatus() {
    return console.client != 0 && !console.statusOnTerminal;
}

ScreenBackend makeConsole() {
    ScreenBackend backend{};
    backend.createMainFrame = createMainFrame;
    backend.destroyMainFrame = destroyMainFrame;
    backend.runLoop = runLoop;
    backend.insertItem = insertItem;
    backend.deleteAll = deleteAll;
    backend.setText = setText;
    backend.dropsStatus = dropsStatus;
    return backend;
}

} // namespace

const ScreenBackend& consoleScreen() {
    static const ScreenBackend backend = makeConsole();
    return backend;
}

std::string terminalSafeText(const std::string& text) {
    std::string safe = text;
    for (char& c : safe) {
        if (isControl(c))
            c = '?';
    }
    return safe;
}

std::string consoleStatusLine(const std::string& status, std::size_t width) {
    // The counters first: on a narrow terminal a long URL must not push them out.
    std::size_t split = status.find('\r');
    std::string ordered = status;
    if (split != std::string::npos)
        ordered = status.substr(split + 1) + "  " + status.substr(0, split);
    std::string line;
    for (char c : ordered) {
        if (!isControl(c))
            line += c;
    }
    if (line.size() > width)
        line.resize(width);
    return line;
}
