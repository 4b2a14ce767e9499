/*
 * Carries signals from handler to window: the handler writes the signal's number as one byte to a
 * pipe, and a watching thread reads it, looks up the registration under the lock and posts its
 * message. The first registration creates the pipe and the thread; releasing the last one ends
 * both. A read end of -1 marks that neither exists.
 */
#include "platform/signals.h"

#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

struct Caught {
    WindowId window;
    std::uint32_t msg;
    MsgParam mp1;
    struct sigaction previous;
};

// A byte the handlers never write: it ends the watching thread.
constexpr unsigned char END_WATCH = 0;

struct Signals {
    std::mutex lock;
    std::map<int, Caught> caught;
    int pipe[2] = {-1, -1};
    std::thread watcher;
};

// Never destroyed, so that no static destructor meets the thread still running.
Signals& signals = *new Signals();

extern "C" void onSignal(int signal) {
    auto byte = static_cast<unsigned char>(signal);
    ssize_t written = write(signals.pipe[1], &byte, 1);
    (void)written;
}

void watch() {
    unsigned char byte = END_WATCH;
    while (read(signals.pipe[0], &byte, 1) == 1 && byte != END_WATCH) {
        std::lock_guard guard(signals.lock);
        // A byte may be read after its signal was released; it then finds no entry and is dropped.
        auto found = signals.caught.find(byte);
        if (found != signals.caught.end())
            windowPost(found->second.window, found->second.msg, found->second.mp1, 0);
    }
}

} // namespace

bool catchSignal(int signal, WindowId window, std::uint32_t msg, MsgParam mp1) {
    std::lock_guard guard(signals.lock);
    if (signals.pipe[0] < 0) {
        if (pipe(signals.pipe) != 0) {
            signals.pipe[0] = -1;
            return false;
        }
        signals.watcher = std::thread(watch);
    }
    Caught caught{window, msg, mp1, {}};
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    if (sigaction(signal, &action, &caught.previous) != 0)
        return false;
    // The lock is still held, so a signal arriving right after sigaction has its byte looked up
    // only once this entry exists.
    signals.caught[signal] = caught;
    return true;
}

void releaseSignal(int signal) {
    std::unique_lock guard(signals.lock);
    auto found = signals.caught.find(signal);
    if (found == signals.caught.end())
        return;
    sigaction(signal, &found->second.previous, nullptr);
    signals.caught.erase(found);
    if (!signals.caught.empty())
        return;
    unsigned char byte = END_WATCH;
    ssize_t written = write(signals.pipe[1], &byte, 1);
    (void)written;
    // The thread may be waiting for this lock to handle an earlier byte; joining with it held
    // would never return.
    guard.unlock();
    signals.watcher.join();
    close(signals.pipe[0]);
    close(signals.pipe[1]);
    signals.pipe[0] = -1;
}
