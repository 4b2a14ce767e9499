#include "ui/console/console.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <sys/ioctl.h>
#include <unistd.h>

#include "ui/dlgids.h"

namespace {

bool isControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

constexpr char WAKE_INTERRUPT = 'i';
constexpr char WAKE_QUIT = 'q';

using Clock = std::chrono::steady_clock;

// A job sends a status for every block it receives, thousands a second; a
// terminal shows no more than this many redraws a second, so the others would
// only cost. The latest status is drawn when the loop falls idle.
constexpr auto STATUS_REDRAW_INTERVAL = std::chrono::milliseconds(50);
// Messages that go to a file or a pipe are written in blocks, not line by
// line; a line waits no longer than this, or until the loop falls idle.
constexpr auto OUTPUT_FLUSH_INTERVAL = std::chrono::milliseconds(20);

struct Console {
    HWND client;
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
    int wakePipe[2];
    std::thread watcher;
    struct sigaction previousInterrupt;
};

Console console{};

// A signal handler may only write to the pipe; the watcher thread turns the
// byte into a Stop command for the window's own thread.
extern "C" void onInterrupt(int) {
    char byte = WAKE_INTERRUPT;
    ssize_t written = write(console.wakePipe[1], &byte, 1);
    (void)written;
}

void watchInterrupts() {
    char byte = 0;
    while (read(console.wakePipe[0], &byte, 1) == 1 && byte == WAKE_INTERRUPT)
        WinPostMsg(console.client, WM_COMMAND, ID_STOP, 0);
}

void catchInterrupts() {
    if (pipe(console.wakePipe) != 0) {
        console.wakePipe[0] = -1;
        return;
    }
    console.watcher = std::thread(watchInterrupts);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // The second Ctrl+C meets the default action: the program ends at once.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, &console.previousInterrupt);
}

void releaseInterrupts() {
    if (console.wakePipe[0] < 0)
        return;
    sigaction(SIGINT, &console.previousInterrupt, nullptr);
    char byte = WAKE_QUIT;
    ssize_t written = write(console.wakePipe[1], &byte, 1);
    (void)written;
    console.watcher.join();
    close(console.wakePipe[0]);
    close(console.wakePipe[1]);
    console.wakePipe[0] = -1;
}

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

int createMainFrame(HWND client, bool batch) {
    if (!batch) {
        std::fputs("quillomat: no display; give start URLs to run a batch\n", stderr);
        return 1;
    }
    console = Console{};
    console.client = client;
    console.wakePipe[0] = -1;
    console.statusOnTerminal = isatty(STDERR_FILENO) != 0;
    console.outputOnTerminal = isatty(STDOUT_FILENO) != 0;
    console.sharedTerminal = console.statusOnTerminal && console.outputOnTerminal;
    console.lastFlush = Clock::now();
    WinSetIdleHook(onIdle);
    catchInterrupts();
    return 0;
}

void destroyMainFrame() {
    releaseInterrupts();
    WinSetIdleHook(nullptr);
    onIdle();
    // Leave the last status standing above the shell's prompt.
    if (!console.statusLine.empty())
        std::fputc('\n', stderr);
    console.statusLine.clear();
    console.client = 0;
}

void runLoop() {
    QMSG msg{};
    while (WinGetMsg(&msg))
        WinDispatchMsg(&msg);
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

ScreenBackend makeConsole() {
    ScreenBackend backend{};
    backend.createMainFrame = createMainFrame;
    backend.destroyMainFrame = destroyMainFrame;
    backend.runLoop = runLoop;
    backend.insertItem = insertItem;
    backend.deleteAll = deleteAll;
    backend.setText = setText;
    return backend;
}

} // namespace

const ScreenBackend& consoleScreen() {
    static const ScreenBackend backend = makeConsole();
    return backend;
}

bool consoleShowsStatus() {
    return console.client == 0 || console.statusOnTerminal;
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
