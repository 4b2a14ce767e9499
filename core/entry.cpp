#include "core/entry.h"

#include "core/cmdline.h"
#include "core/launch.h"
#include "core/settings.h"
#include "core/urllist.h"
#include "ui/mainwindow.h"

int quillomatMain(int argc, char** argv) {
    Settings settings{};
    UrlList batch{};
    Launch launch = launchFrom(argc, argv);
    loadProfile(launch, settings);
    int result = parseCommandLine(argc, argv, settings, batch);
    if (result != 0) {
        urlListFree(batch);
        clearSettings(settings);
        return result == CMDLINE_ANSWERED ? 0 : result;
    }
    // The window works through the batch list in place, so the list lives here
    // until the window is gone.
    bool profileMine = argc > 1 || claimProfile(launch);
    HWND frame = createMainWindow(settings, batch.pending != 0 ? &batch : nullptr);
    if (frame != 0) {
        greetMainWindow(launch.url, profileMine ? std::string() : profilePath(launch));
        runMessageLoop();
        destroyMainWindow(frame);
    }
    // Only a run without any argument writes the profile: options, URLs and list
    // files are meant for that run alone.
    if (argc <= 1 && profileMine)
        saveProfile(launch, settings);
    urlListFree(batch);
    clearSettings(settings);
    return 0;
}
