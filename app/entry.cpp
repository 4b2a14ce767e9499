#include "app/entry.h"

#include <chrono>
#include <cstdio>

#include <unistd.h>

#include "app/launch.h"
#include "core/cmdline.h"
#include "core/settings.h"
#include "core/startlist.h"
#include "crawl/exportlist.h"
#include "crawl/job.h"
#include "crawl/jobjournal.h"
#include "crawl/jobwarc.h"
#include "engine/log.h"

namespace {

// After SIGTERM or SIGHUP the program waits no longer than this for the job.
constexpr int SIGNAL_EXIT_GRACE_MS = 1000;

} // namespace

int quillomatMain(int argc, char** argv, const MainWindowCalls& window) {
    Settings settings{};
    StartList batch;
    Launch launch = launchFrom(argc, argv);
    loadProfile(launch, settings);
    int result = parseCommandLine(argc, argv, settings, batch);
    if (result == 0 && settings.exportList)
        result = exportJobLists(settings, batch);
    if (result != 0 || settings.exportList) {
        startListFree(batch);
        clearSettings(settings);
        return result == CMDLINE_ANSWERED ? 0 : result;
    }
    // The window works through the batch list in place, so the list lives here
    // until the window is gone. Whether there is a batch at all is known from
    // its first URL, without reading the rest.
    const bool anyStart = startListAny(batch);
    if (!anyStart && batch.failed) {
        // The list files were all there, but none could be read: no batch to run.
        startListFree(batch);
        clearSettings(settings);
        return EXIT_ITEMS_FAILED;
    }
    bool profileMine = argc > 1 || claimProfile(launch);
    WindowId frame = window.create(settings, anyStart ? &batch : nullptr);
    int signal = 0;
    bool failed = false;
    bool workersEnded = true;
    if (frame != 0) {
        window.greet(launch.url, profileMine ? std::string() : profilePath(launch));
        window.runLoop();
        signal = window.signal(frame);
        failed = window.batchFailed(frame);
        int grace = window.workerGraceMs;
        if (signal != 0) {
            // The program is to end soon, and the job may not end in time:
            // what is worth keeping is written before the wait for it.
            grace = SIGNAL_EXIT_GRACE_MS;
            logFlushAll();
            if (argc <= 1 && profileMine)
                saveProfile(launch, settings);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace);
        window.destroyWithin(frame, grace);
        workersEnded = joinWorkers(deadline);
    }
    // Only a run without any argument writes the profile: options, URLs and list
    // files are meant for that run alone.
    if (argc <= 1 && profileMine && signal == 0)
        saveProfile(launch, settings);
    const int code = failed ? EXIT_ITEMS_FAILED : 0;
    if (signal != 0 || !workersEnded) {
        // A worker still running could touch what the static destructors free.
        std::fflush(nullptr);
        _exit(signal != 0 ? 128 + signal : code);
    }
    closeRunJournals();
    closeRunWarcs();
    startListFree(batch);
    clearSettings(settings);
    return code;
}
