// The program's entry sequence: profile, command line, the main window and
// its message loop, the end of the job, the exit code.
#pragma once

#include <string>

#include "core/settings.h"
#include "core/startlist.h"
#include "platform/window.h"

// The main window, from the layer that has it: what the entry sequence does
// with it, in this order.
struct MainWindowCalls {
    // The window over `settings`, working through `batch` when there is one;
    // 0 when none can be created.
    WindowId (*create)(Settings& settings, StartList* batch);
    // `url` (when not empty) goes into the URL field; a `sharedProfile` (when
    // not empty) is named as another window's, whose changes this one keeps.
    void (*greet)(const std::string& url, const std::string& sharedProfile);
    // The main thread's message loop, until the window has ended it.
    void (*runLoop)();
    // The signal that ended the window (SIGTERM, SIGHUP), or 0.
    int (*signal)(WindowId frame);
    // Whether a job of the window's batch counted a failed item.
    bool (*batchFailed)(WindowId frame);
    // Destroys the window, a job still running given `workerGraceMs` to end.
    void (*destroyWithin)(WindowId frame, int workerGraceMs);
    // The longest a job may take, after Stop, to end once the window is gone.
    int workerGraceMs;
};

// The exit code of a batch in which a start URL failed, or an item failed for
// a reason of the network, TLS, the local files or the decoding.
constexpr int EXIT_ITEMS_FAILED = 3;

// Returns the exit code: 0 (also after --help and --version), 1 for a malformed option, 2 for
// a list file that cannot be opened, EXIT_ITEMS_FAILED, or 128 and the signal that ended
// the program.
int quillomatMain(int argc, char** argv, const MainWindowCalls& window);
