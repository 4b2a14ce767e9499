#include "ui/mainwindow.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "crawl/job.h"
#include "platform/signals.h"
#include "ui/dlgids.h"
#include "ui/helptable.h"
#include "ui/history.h"
#include "ui/servers.h"
#include "ui/setup.h"
#include "ui/status.h"
#include "ui/windowevents.h"

namespace {

// The client window's own record (its window words and what the logic knows
// of its controls).
struct MainWindow {
    Settings* settings;
    WindowId client;
    int signal;       // the signal that ends the program, or 0
    Job* job;         // not owned: the job's worker releases it after UM_JOBDONE
    StartList* batch; // the batch in batch mode; it is released here
    bool stopEnabled; // the Stop button: a job runs and has not been told to stop
    bool closing;     // the window is being destroyed; no new job starts
    // What the ended jobs retrieved: of the last job, and of the whole batch.
    std::int64_t jobPages;
    std::int64_t jobBytes;
    std::int64_t batchPages;
    std::int64_t batchBytes;
    // Items of the last job that failed, and whether any job of the batch had one.
    std::int64_t jobFailures;
    bool batchFailed;
};

constexpr std::size_t URL_TEXT_LIMIT = URL_WIDTH;

// Signals that end the program as a close does (UM_TERMINATE).
constexpr int TERMINATION_SIGNALS[] = {SIGTERM, SIGHUP};

MainWindow* windowOf(WindowId client) {
    return static_cast<MainWindow*>(windowData(client));
}

void setRunningControls(MainWindow& mw) {
    screenEnableMenuItem(ID_MAINWND, IDM_EXIT, false);
    screenEnableMenuItem(ID_MAINWND, IDM_OPTIONS, false);
    screenEnableMenuItem(ID_MAINWND, IDM_SERVERS, false);
    screenEnable(ID_MAINWND, ID_START, false);
    screenEnable(ID_MAINWND, ID_STOP, true);
    screenEnable(ID_MAINWND, ID_SKIP, true);
    screenEnable(ID_MAINWND, ID_URLFIELD, false);
    mw.stopEnabled = true;
}

void setIdleControls(MainWindow& mw) {
    screenEnable(ID_MAINWND, ID_START, true);
    screenEnable(ID_MAINWND, ID_SKIP, false);
    screenEnable(ID_MAINWND, ID_STOP, false);
    screenEnable(ID_MAINWND, ID_URLFIELD, true);
    screenEnableMenuItem(ID_MAINWND, IDM_EXIT, true);
    screenEnableMenuItem(ID_MAINWND, IDM_OPTIONS, true);
    screenEnableMenuItem(ID_MAINWND, IDM_SERVERS, true);
    mw.stopEnabled = false;
}

void layoutControls(std::int32_t w, std::int32_t h) {
    screenPlace(ID_MAINWND, ID_URLFIELD, Rect{0, h - 205, w - 200, 200});
    screenPlace(ID_MAINWND, ID_START, Rect{w - 195, h - 35, 60, 30});
    screenPlace(ID_MAINWND, ID_STOP, Rect{w - 130, h - 35, 60, 30});
    screenPlace(ID_MAINWND, ID_SKIP, Rect{w - 65, h - 35, 60, 30});
    screenPlace(ID_MAINWND, ID_MSGLIST, Rect{0, 40, w, h - 85});
    screenPlace(ID_MAINWND, ID_STATUSLINE, Rect{0, 0, w, 40});
}

// Tells the desktop, should the user be looking elsewhere, what a job or
// batch retrieved.
void notifyRetrieved(const char* summary, std::int64_t pages, std::int64_t bytes) {
    screenNotifyDone(ID_MAINWND, summary,
                     std::to_string(pages) + (pages == 1 ? " page, " : " pages, ") +
                         std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " retrieved");
}

// Ends a batch: releases its list and ends the message loop.
void endBatch(MainWindow& mw) {
    notifyRetrieved("Quillomat: batch done", mw.batchPages, mw.batchBytes);
    if (mw.batch->failed)
        mw.batchFailed = true;
    startListFree(*mw.batch);
    mw.batch = nullptr;
    windowPostQuit();
}

// Starts the batch's next URL. A URL whose worker cannot be started is passed
// over like a job that ended at once; when none is left the batch ends.
void startNextBatchJob(MainWindow& mw) {
    for (;;) {
        // After Stop nothing more of the list is read.
        std::optional<std::string> url;
        if (mw.stopEnabled)
            url = startListTake(*mw.batch);
        if (!url) {
            endBatch(mw);
            return;
        }
        mw.job = startJob(*mw.settings, *url, windowEvents(mw.client));
        if (mw.job != nullptr)
            return;
    }
}

void startInteractiveJob(MainWindow& mw) {
    std::string url = withScheme(screenQueryText(ID_MAINWND, ID_URLFIELD));
    if (url.size() > URL_WIDTH - 1)
        url.resize(URL_WIDTH - 1);
    if (url.empty())
        return;
    rememberUrl(*mw.settings, url);
    fillUrlHistoryList(*mw.settings, ID_MAINWND, ID_URLFIELD);
    setRunningControls(mw);
    screenDeleteAll(ID_MAINWND, ID_MSGLIST);
    mw.job = startJob(*mw.settings, url, windowEvents(mw.client));
    if (mw.job == nullptr) {
        // startJob has logged why; there will be no UM_JOBDONE to wait for.
        screenAlarm(WA_NOTE);
        setIdleControls(mw);
    }
}

} // namespace

std::string withScheme(const std::string& typed) {
    // Typed the way a browser's address bar takes it: a bare host is a web site.
    if (typed.empty() || typed.find("://") != std::string::npos)
        return typed;
    return "http://" + typed;
}

namespace {

void stopCommand(MainWindow& mw) {
    if (mw.job == nullptr)
        return;
    stopJob(mw.job);
    screenEnable(ID_MAINWND, ID_STOP, false);
    mw.stopEnabled = false;
}

void command(MainWindow& mw, std::uint32_t id) {
    switch (id) {
    case IDM_EXIT:
        windowPost(mw.client, WM_CLOSE, 0, 0);
        break;
    case IDM_OPTIONS:
        // The worker reads Settings without a lock: no edits while a job runs.
        if (mw.job == nullptr && mw.batch == nullptr)
            runSetupDialog(ID_MAINWND, *mw.settings);
        break;
    case IDM_SERVERS:
        if (mw.job == nullptr && mw.batch == nullptr)
            runServerListDialog(ID_MAINWND, *mw.settings);
        break;
    case IDM_PRODINFO:
        screenRunProductInfo(ID_MAINWND);
        break;
    case IDM_GENERALHELP:
        windowPost(mw.client, WM_HELP, 0, 0);
        break;
    case ID_START:
        if (mw.job == nullptr && mw.batch == nullptr)
            startInteractiveJob(mw);
        break;
    case ID_STOP:
        stopCommand(mw);
        break;
    case ID_SKIP:
        if (mw.job != nullptr)
            skipItem(mw.job);
        break;
    default:
        break;
    }
}

void jobDone(MainWindow& mw) {
    mw.job = nullptr;
    mw.batchPages += mw.jobPages;
    mw.batchBytes += mw.jobBytes;
    if (mw.batch != nullptr && std::exchange(mw.jobFailures, 0) > 0)
        mw.batchFailed = true;
    std::int64_t pages = std::exchange(mw.jobPages, 0);
    std::int64_t bytes = std::exchange(mw.jobBytes, 0);
    if (mw.closing)
        return;
    if (mw.batch != nullptr) {
        startNextBatchJob(mw);
        return;
    }
    // Before the window is restored, which may make it the active one.
    notifyRetrieved("Quillomat: job done", pages, bytes);
    if ((screenQueryFrame(ID_MAINWND).state & FRAME_MINIMIZED) != 0)
        screenRestoreFrame(ID_MAINWND);
    screenAlarm(WA_NOTE);
    setIdleControls(mw);
}

void startList(MainWindow& mw, StartList* list) {
    if (list == nullptr)
        return;
    mw.batch = list;
    setRunningControls(mw);
    startNextBatchJob(mw);
}

void appendLogLine(const char* line) {
    int index = screenInsertItem(ID_MAINWND, ID_MSGLIST, LIT_END, line);
    if (index >= 0)
        screenSetTopIndex(ID_MAINWND, ID_MSGLIST, index);
}

// The help for the window in focus; mp1 names a highlighted menu item, if any.
void showHelp(MsgParam item) {
    ScreenFocus focus = screenQueryFocus();
    if (item != 0)
        focus = ScreenFocus{ID_MAINWND, static_cast<std::uint32_t>(item)};
    screenShowHelp(helpPanelFor(focus.window, focus.control));
}

void savePosition(MainWindow& mw) {
    FrameState frame = screenQueryFrame(ID_MAINWND);
    WindowPos& pos = mw.settings->windowPos;
    pos.state = frame.state;
    Rect rect = frame.rect;
    if ((frame.state & (FRAME_MINIMIZED | FRAME_MAXIMIZED)) != 0)
        rect = frame.restore;
    pos.x = rect.x;
    pos.y = rect.y;
    pos.cx = rect.cx;
    pos.cy = rect.cy;
}

void showSavedPosition(const WindowPos& pos) {
    if (pos.x == 0 && pos.y == 0 && pos.cx == 0 && pos.cy == 0) {
        screenShowFrame(ID_MAINWND, 0, Rect{});
        return;
    }
    screenShowFrame(ID_MAINWND, pos.state & (FRAME_MINIMIZED | FRAME_MAXIMIZED),
                    Rect{pos.x, pos.y, pos.cx, pos.cy});
}

void createControls(MainWindow& mw) {
    screenSetTextLimit(ID_MAINWND, ID_URLFIELD, URL_TEXT_LIMIT);
    screenSetFocus(ID_MAINWND, ID_URLFIELD);
    fillUrlHistoryList(*mw.settings, ID_MAINWND, ID_URLFIELD);
    screenEnable(ID_MAINWND, ID_STOP, false);
    screenEnable(ID_MAINWND, ID_SKIP, false);
    screenSetMinimumSize(ID_MAINWND, MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT);
}

// A close that cannot be refused: the program is to end soon.
void terminate(MainWindow& mw, int signal) {
    mw.signal = signal;
    stopCommand(mw);
    savePosition(mw);
    windowPostQuit();
}

MsgResult mainWindowProc(WindowId client, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    MainWindow* mw = windowOf(client);
    if (mw == nullptr)
        return 0;
    switch (msg) {
    case WM_COMMAND:
        command(*mw, static_cast<std::uint32_t>(mp1 & 0xFFFF));
        return 0;
    case WM_SIZE:
        layoutControls(static_cast<std::int32_t>(mp2 & 0xFFFF),
                       static_cast<std::int32_t>((mp2 >> 16) & 0xFFFF));
        return 0;
    case WM_CLOSE:
        if (!mw->stopEnabled)
            windowPostQuit();
        return 0;
    case WM_HELP:
        showHelp(mp1);
        return 0;
    case UM_LOGLINE:
        appendLogLine(reinterpret_cast<const char*>(mp1));
        return 0;
    case UM_STATUS: {
        const auto& status = *reinterpret_cast<const JobStatus*>(mp1);
        mw->jobPages = status.pagesRetrieved;
        mw->jobBytes = status.totalReceived;
        mw->jobFailures = status.itemsFailed;
        // A job sends one for every block it receives; where nobody sees the
        // text, making it would be most of the cost of the send.
        if (!screenDropsStatus())
            showJobStatus(status);
        return 0;
    }
    case UM_JOBDONE:
        jobDone(*mw);
        return 0;
    case UM_STARTLIST:
        startList(*mw, reinterpret_cast<StartList*>(mp1));
        return 0;
    case UM_TERMINATE:
        terminate(*mw, static_cast<int>(mp1));
        return 0;
    default:
        return 0;
    }
}

// Lets a worker that was told to stop deliver its UM_JOBDONE, so that it ends
// its log and releases its job before the program goes; bounded, since a
// worker can sit in a connect or a name look-up that no shutdown interrupts.
void awaitWorker(MainWindow& mw, std::chrono::steady_clock::time_point deadline) {
    if (mw.job == nullptr)
        return;
    stopJob(mw.job);
    while (mw.job != nullptr && std::chrono::steady_clock::now() < deadline)
        windowWaitAndDrain(deadline);
}

} // namespace

WindowId createMainWindow(Settings& settings, StartList* batch) {
    auto* mw = new MainWindow{};
    mw->settings = &settings;
    WindowId client = windowCreate(mainWindowProc, mw);
    if (client == 0) {
        delete mw;
        return 0;
    }
    mw->client = client;
    if (screenCreateMainFrame(client, batch != nullptr) != 0) {
        windowDestroy(client);
        delete mw;
        if (batch != nullptr)
            startListFree(*batch);
        return 0;
    }
    createControls(*mw);
    showSavedPosition(settings.windowPos);
    for (int signal : TERMINATION_SIGNALS)
        catchSignal(signal, client, UM_TERMINATE, static_cast<MsgParam>(signal));
    if (batch != nullptr)
        windowSend(client, UM_STARTLIST, reinterpret_cast<MsgParam>(batch), 0);
    return client;
}

void greetMainWindow(const std::string& url, const std::string& sharedProfile) {
    if (!url.empty())
        screenSetText(ID_MAINWND, ID_URLFIELD, url.substr(0, URL_WIDTH - 1));
    if (!sharedProfile.empty())
        screenShowNote(ID_MAINWND, "Another Quillomat window is using the profile " +
                                       sharedProfile +
                                       ". Changes made in this window will not be saved.");
}

void runMessageLoop() {
    screenRunLoop();
}

int mainWindowSignal(WindowId frame) {
    MainWindow* mw = windowOf(frame);
    return mw == nullptr ? 0 : mw->signal;
}

bool mainWindowBatchFailed(WindowId frame) {
    MainWindow* mw = windowOf(frame);
    return mw != nullptr && mw->batchFailed;
}

void destroyMainWindowWithin(WindowId frame, int workerGraceMs) {
    MainWindow* mw = windowOf(frame);
    if (mw == nullptr)
        return;
    mw->closing = true;
    awaitWorker(*mw, std::chrono::steady_clock::now() + std::chrono::milliseconds(workerGraceMs));
    savePosition(*mw);
    if (mw->batch != nullptr)
        startListFree(*mw->batch);
    for (int signal : TERMINATION_SIGNALS)
        releaseSignal(signal);
    screenDestroyMainFrame();
    windowDestroy(frame);
    delete mw;
}

void destroyMainWindow(WindowId frame) {
    destroyMainWindowWithin(frame, WORKER_EXIT_GRACE_MS);
}

Rect centredRect(const Rect& owner, const Rect& dialog) {
    return Rect{owner.x + (owner.cx - dialog.cx) / 2, owner.y + (owner.cy - dialog.cy) / 2,
                dialog.cx, dialog.cy};
}

void centreDialog(ScreenWindow dialog) {
    FrameState owner = screenQueryFrame(screenQueryOwner(dialog));
    FrameState self = screenQueryFrame(dialog);
    Rect centred = centredRect(owner.rect, self.rect);
    screenMoveFrame(dialog, centred.x, centred.y);
}

const MainWindowCalls& mainWindowCalls() {
    static const MainWindowCalls calls{
        createMainWindow,      greetMainWindow,         runMessageLoop,      mainWindowSignal,
        mainWindowBatchFailed, destroyMainWindowWithin, WORKER_EXIT_GRACE_MS};
    return calls;
}
