/*
 * Drives the main window on a recording screen, so that control texts, enabled states,
 * notifications and frame changes can be read back instead of drawn. Tests put text into the
 * recorded controls, send commands to the window and compare what was recorded. A job's worker
 * reports through messages that wait for the test thread, so its end takes effect when
 * pumpUntil(), drain() or runMessageLoop() handles them. Interactive jobs are pumped until Start
 * is enabled again, while batches start in create() and run in the message loop. The remaining
 * tests call the history, URL, help and centring functions directly, and one runs the whole
 * program.
 */
#include "ui/mainwindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "crawl/job.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/recording_screen.h"
#include "tests/support/scripted_server.h"
#include "ui/dlgids.h"
#include "ui/helptable.h"
#include "ui/history.h"

namespace {

// A URL whose job ends at once: nothing listens on the port.
std::string refusedUrl(const std::string& path) {
    // The address has port 0, so bind() lets the system choose a free port and getsockname() reads
    // back which one. listen() is not called and the socket is closed, so a connection to that
    // port is refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + path;
}

// The worker's messages are sends that the test thread handles as it drains.
class MainWindowTest : public ::testing::Test {
  protected:
    // The data folder is new for each test, so no stored file or date carries over. The log mask
    // decides which lines reach the message list that triedUrls() reads.
    void SetUp() override {
        screen = &useRecordingScreen();
        dataDir = makeTempDir("mainwindow");
        ASSERT_FALSE(dataDir.empty());
        settings.dataPath = dataDir.string();
        settings.logMask = LOG_NORMAL | LOG_INFO;
    }

    // The window goes first because it works on `settings` and `batch` and still writes its
    // position into `settings` while it is destroyed. A test that destroys the window itself must
    // set `client` to 0, or it would be destroyed twice.
    void TearDown() override {
        if (client != 0)
            destroyMainWindow(client);
        startListFree(batch);
        clearSettings(settings);
        std::filesystem::remove_all(dataDir);
    }

    // Everything the window reads at creation, such as the history, the saved position or the
    // batch, must be set before this call. With a batch the first job starts here, without a Start
    // command.
    void create(bool withBatch = false) {
        client = createMainWindow(settings, withBatch ? &batch : nullptr);
        ASSERT_NE(client, 0u);
    }

    // Sent, not posted: the window has handled the command when this returns, so a test can check
    // the controls on its next line.
    void command(std::uint32_t id) { windowSend(client, WM_COMMAND, id, 0); }

    // Handles queued messages until `done` holds; false when it did not in time.
    bool pumpUntil(const std::function<bool()>& done, int seconds = 20) {
        // `done` is checked before the first drain, so a condition that already holds handles no
        // message. The pause of 1 ms leaves the worker time to send more without a busy loop.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (!windowDrain())
                quitPosted = true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Start pressed for a URL whose server never answers: the job stays busy.
    void startStalledJob(ScriptedServer& server) {
        // The server must be started before url() is asked for, since the URL carries its port.
        // Waiting for one recorded request proves that the worker is in the middle of a transfer.
        // A failed assertion leaves only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(server.start(), 0);
        server.add(ScriptedConnection{"", std::string::npos, ScriptEnd::Stall, true});
        create();
        recorded(ID_MAINWND, ID_URLFIELD).text = server.url("/slow.html");
        command(ID_START);
        ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
    }

    // Handles what is queued now, so a quit that was posted is seen.
    void drain() {
        // Twenty rounds with a pause of 1 ms give late messages about 20 ms to arrive. That
        // matters most where a test expects that no quit comes.
        for (int i = 0; i < 20; ++i) {
            if (!windowDrain())
                quitPosted = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Start is enabled again when a job has ended, which makes it the sign that pumpUntil() waits
    // for.
    bool idle() { return recorded(ID_MAINWND, ID_START).enabled; }

    // A reference to the recorded list itself, so tests can also plant lines in it and see whether
    // they survive.
    std::vector<std::string>& messages() { return recorded(ID_MAINWND, ID_MSGLIST).items; }

    std::vector<std::string> triedUrls() {
        std::vector<std::string> urls;
        for (const std::string& line : messages()) {
            std::size_t at = line.find("Trying '");
            if (at != std::string::npos)
                urls.push_back(line.substr(at + 8, line.find("'...") - at - 8));
        }
        return urls;
    }

    // `stopEnabled` is false once Stop has been pressed: the job is still running then, but a
    // second Stop is not offered. Skip and the help items stay usable throughout.
    void expectRunning(bool stopEnabled) {
        EXPECT_FALSE(recorded(ID_MAINWND, ID_URLFIELD).enabled);
        EXPECT_FALSE(recorded(ID_MAINWND, ID_START).enabled);
        EXPECT_EQ(recorded(ID_MAINWND, ID_STOP).enabled, stopEnabled);
        EXPECT_TRUE(recorded(ID_MAINWND, ID_SKIP).enabled);
        for (std::uint32_t item : {IDM_EXIT, IDM_OPTIONS, IDM_SERVERS})
            EXPECT_FALSE(menuItemEnabled(ID_MAINWND, item)) << item;
        for (std::uint32_t item : {IDM_GENERALHELP, IDM_PRODINFO})
            EXPECT_TRUE(menuItemEnabled(ID_MAINWND, item)) << item;
    }

    // The counterpart of expectRunning(): what can start a job or change the settings is enabled,
    // and what acts on a running job is not.
    void expectIdle() {
        EXPECT_TRUE(recorded(ID_MAINWND, ID_URLFIELD).enabled);
        EXPECT_TRUE(recorded(ID_MAINWND, ID_START).enabled);
        EXPECT_FALSE(recorded(ID_MAINWND, ID_STOP).enabled);
        EXPECT_FALSE(recorded(ID_MAINWND, ID_SKIP).enabled);
        for (std::uint32_t item : {IDM_EXIT, IDM_OPTIONS, IDM_SERVERS, IDM_GENERALHELP})
            EXPECT_TRUE(menuItemEnabled(ID_MAINWND, item)) << item;
    }

    // Not owned; points to the screen that useRecordingScreen() returned in SetUp().
    RecordingScreen* screen = nullptr;
    std::filesystem::path dataDir;
    Settings settings{};
    // The window gets a pointer to this list and empties it when the batch is over, so the list
    // has to outlive the window.
    StartList batch;
    // 0 means that there is no window, which TearDown() relies on.
    WindowId client = 0;
    // Set when windowDrain() returns false, in pumpUntil() or drain(), and not reset within a
    // test. runMessageLoop() does not touch it.
    bool quitPosted = false;
};

// A URL already in the history swaps with slot 0 and the slots between stay put; a URL not yet
// held is inserted in front. Gaps count as slots: {"a", "", "c"} with "n" becomes {"n", "a", "",
// "c"}, the empty slot moving down like the others.
TEST(UrlHistory, RemembersByTheSwapRule) {
    struct Row {
        const char* name;
        std::vector<std::string> before;
        std::string started;
        std::vector<std::string> after;
    };
    std::vector<Row> rows = {
        {"held in slot 2 trades places with slot 0",
         {"a", "b", "c", "d"},
         "c",
         {"c", "b", "a", "d"}},
        {"already in slot 0 changes nothing", {"a", "b"}, "a", {"a", "b"}},
        {"compared with case", {"a", "b"}, "A", {"A", "a", "b"}},
        {"new one shifts every slot down", {"a", "", "c"}, "n", {"n", "a", "", "c"}},
        {"an empty slot is never a match", {"a", "", "c"}, "c", {"c", "", "a"}},
        {"kept without its userinfo", {"http://h/x"}, "http://u:pw@h/x", {"http://h/x"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Settings settings{};
        std::copy(row.before.begin(), row.before.end(), settings.urlHistory.begin());
        rememberUrl(settings, row.started);
        // The rows list only the leading slots. Resizing fills the rest with empty strings, so the
        // comparison also proves that nothing was written further down.
        std::vector<std::string> expected = row.after;
        expected.resize(URL_HISTORY_SLOTS);
        EXPECT_EQ(std::vector<std::string>(settings.urlHistory.begin(), settings.urlHistory.end()),
                  expected);
    }
}

// Slot i moves to i + 1, so u0 lands in slot 1 and u13 in slot 14, and the text of the last slot
// has no place left.
TEST(UrlHistory, FullHistoryLosesItsOldestSlot) {
    Settings settings{};
    for (std::size_t i = 0; i < URL_HISTORY_SLOTS; ++i)
        settings.urlHistory[i] = "u" + std::to_string(i);
    rememberUrl(settings, "new");
    EXPECT_EQ(settings.urlHistory[0], "new");
    EXPECT_EQ(settings.urlHistory[1], "u0");
    EXPECT_EQ(settings.urlHistory[14], "u13");
}

// Slot 1 is empty and must leave no blank entry. The list is rebuilt, so "stale" goes, but what
// the user has typed in the field must survive the refill.
TEST(UrlHistory, ListShowsTheUsedSlotsInOrderAndKeepsTheFieldText) {
    useRecordingScreen();
    Settings settings{};
    settings.urlHistory[0] = "first";
    settings.urlHistory[2] = "third";
    recorded(ID_MAINWND, ID_URLFIELD).items = {"stale"};
    recorded(ID_MAINWND, ID_URLFIELD).text = "typed";
    fillUrlHistoryList(settings, ID_MAINWND, ID_URLFIELD);
    EXPECT_EQ(recorded(ID_MAINWND, ID_URLFIELD).items,
              (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(recorded(ID_MAINWND, ID_URLFIELD).text, "typed");
}

TEST_F(MainWindowTest, LayoutFollowsTheClientSize) {
    create();
    // WM_SIZE packs the height into the upper 16 bits and the width into the lower, so this is a
    // client area of 600 by 400.
    windowSend(client, WM_SIZE, 0, (400u << 16) | 600u);
    struct Row {
        std::uint32_t id;
        Rect rect;
    };
    // The message list fills what the fixed rows leave: it runs from 40, above the status line, to
    // 40 + 315 = 355. The buttons end at 365 + 30 = 395, and so does the URL field with 195 + 200,
    // 5 short of the height of 400. Across, Skip ends at 535 + 60 = 595, 5 short of the width.
    const Row rows[] = {
        {ID_URLFIELD, {0, 195, 400, 200}}, {ID_START, {405, 365, 60, 30}},
        {ID_STOP, {470, 365, 60, 30}},     {ID_SKIP, {535, 365, 60, 30}},
        {ID_MSGLIST, {0, 40, 600, 315}},   {ID_STATUSLINE, {0, 0, 600, 40}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const Rect& r = recorded(ID_MAINWND, row.id).rect;
        EXPECT_EQ((std::vector<int>{r.x, r.y, r.cx, r.cy}),
                  (std::vector<int>{row.rect.x, row.rect.y, row.rect.cx, row.rect.cy}));
    }
}

TEST_F(MainWindowTest, CreationPreparesTheControlsAndTheFrame) {
    settings.urlHistory[0] = "http://example.test/";
    create();
    EXPECT_TRUE(screen->created);
    EXPECT_EQ(recorded(ID_MAINWND, ID_URLFIELD).textLimit, 500u);
    EXPECT_EQ(recorded(ID_MAINWND, ID_URLFIELD).items,
              (std::vector<std::string>{"http://example.test/"}));
    EXPECT_EQ(screen->focus.control, ID_URLFIELD);
    EXPECT_EQ(screen->minimumSize.cx, 260);
    EXPECT_EQ(screen->minimumSize.cy, 170);
    expectIdle();
    // No saved position: the system places the frame.
    EXPECT_EQ(screen->showCount, 1);
    EXPECT_EQ(screen->shownState, 0u);
    EXPECT_EQ(screen->shownRect.cx, 0);
}

TEST_F(MainWindowTest, SavedPositionReopensWithItsStateAndNormalRectangle) {
    // The fields after the state are height, width, y and x, the reverse of the order in which
    // Rect is compared below. The extra bits 0x3 in the saved state must not reach the frame: only
    // FRAME_MAXIMIZED is expected back.
    settings.windowPos = WindowPos{FRAME_MAXIMIZED | 0x3, 300, 500, 20, 10, 7, 8, 0, 0};
    create();
    EXPECT_EQ(screen->shownState, FRAME_MAXIMIZED);
    EXPECT_EQ((std::vector<int>{screen->shownRect.x, screen->shownRect.y, screen->shownRect.cx,
                                screen->shownRect.cy}),
              (std::vector<int>{10, 20, 500, 300}));
}

// FrameState holds the state, the present rectangle and the one to restore to. A plain frame saves
// the present one, {1, 2, 640, 480}. A maximized or minimized frame saves {30, 40, 500, 300}, so
// that the next run can return to a normal size.
TEST_F(MainWindowTest, PositionIsSavedWithTheRestoreRectangleWhenMaximizedOrMinimized) {
    struct Row {
        std::uint32_t state;
        Rect expected;
    };
    const Row rows[] = {
        {0, {1, 2, 640, 480}},
        {FRAME_MAXIMIZED, {30, 40, 500, 300}},
        {FRAME_MINIMIZED, {30, 40, 500, 300}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        create();
        screen->frames[ID_MAINWND] = FrameState{row.state, {1, 2, 640, 480}, {30, 40, 500, 300}};
        // Destroying the window is what writes the position into `settings`. `client` is cleared
        // so that the next round and TearDown() don't use the old id.
        destroyMainWindow(client);
        client = 0;
        const WindowPos& pos = settings.windowPos;
        EXPECT_EQ(pos.state, row.state);
        EXPECT_EQ(
            (std::vector<int>{pos.x, pos.y, pos.cx, pos.cy}),
            (std::vector<int>{row.expected.x, row.expected.y, row.expected.cx, row.expected.cy}));
    }
}

TEST_F(MainWindowTest, StartWithAnEmptyFieldDoesNothing) {
    create();
    // The planted line shows that the check for an empty field comes before the list is cleared
    // and before the history is changed.
    messages() = {"old line"};
    command(ID_START);
    expectIdle();
    EXPECT_EQ(messages(), std::vector<std::string>{"old line"});
    EXPECT_TRUE(settings.urlHistory[0].empty());
}

TEST_F(MainWindowTest, InteractiveJobGoesFromRunningBackToIdle) {
    create();
    std::string url = refusedUrl("/page.html");
    // Planted to prove that an interactive start clears the list, unlike a batch.
    messages() = {"line of the previous job"};
    recorded(ID_MAINWND, ID_URLFIELD).text = url;
    command(ID_START);
    // UM_JOBDONE waits for this thread, so the running state holds until we drain.
    expectRunning(true);
    EXPECT_EQ(settings.urlHistory[0], url);
    EXPECT_EQ(recorded(ID_MAINWND, ID_URLFIELD).items, std::vector<std::string>{url});

    // The end of the job is handled inside this call; before it, the checks above see the running
    // state however quickly the connection was refused.
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    expectIdle();
    EXPECT_EQ(triedUrls(), std::vector<std::string>{url});
    EXPECT_EQ(messages().front().find("line of the previous job"), std::string::npos);
    // The list is scrolled so that its newest line, at index size - 1, is on top.
    EXPECT_EQ(recorded(ID_MAINWND, ID_MSGLIST).topIndex, static_cast<int>(messages().size()) - 1);
    // Comparing whole vectors also proves that there was one alarm and one notification, not
    // several.
    EXPECT_EQ(screen->alarms, std::vector<std::uint32_t>{WA_NOTE});
    using Notification = std::pair<std::string, std::string>;
    EXPECT_EQ(screen->notifications,
              (std::vector<Notification>{{"Quillomat: job done", "0 pages, 0 bytes retrieved"}}));
    EXPECT_EQ(recorded(ID_MAINWND, ID_STATUSLINE).text.rfind("URL: \r", 0), 0u)
        << "the last status carries an empty URL";
    EXPECT_FALSE(quitPosted);
}

TEST(UrlField, AUrlWithoutASchemeIsAWebUrl) {
    const std::pair<const char*, const char*> rows[] = {
        {"example.test/page.html", "http://example.test/page.html"},
        {"example.test:8080", "http://example.test:8080"},
        {"http://example.test/", "http://example.test/"},
        {"https://example.test/", "https://example.test/"},
        {"ftp://example.test/", "ftp://example.test/"},
        {"", ""},
    };
    for (const auto& [typed, started] : rows)
        EXPECT_EQ(withScheme(typed), started) << typed;
}

TEST_F(MainWindowTest, StartGivesATypedUrlWithoutSchemeHttp) {
    create();
    std::string url = refusedUrl("/page.html");
    recorded(ID_MAINWND, ID_URLFIELD).text = url.substr(7);
    command(ID_START);
    EXPECT_EQ(settings.urlHistory[0], url);
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    EXPECT_EQ(triedUrls(), std::vector<std::string>{url});
}

TEST_F(MainWindowTest, OnlyTheFirst499CharactersAreStartedAndRemembered) {
    create();
    std::string url = refusedUrl("/");
    // Pads the URL to exactly 500 characters, one more than is used, so the last 'x' must be
    // missing from what is remembered.
    url += std::string(500 - url.size(), 'x');
    recorded(ID_MAINWND, ID_URLFIELD).text = url;
    command(ID_START);
    EXPECT_EQ(settings.urlHistory[0], url.substr(0, 499));
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
}

TEST_F(MainWindowTest, JobEndRestoresOnlyAMinimizedWindow) {
    struct Row {
        std::uint32_t state;
        int restores;
    };
    for (const Row& row : {Row{FRAME_MINIMIZED, 1}, Row{FRAME_MAXIMIZED, 0}, Row{0, 0}}) {
        SCOPED_TRACE(row.state);
        create();
        // The recording screen is shared by all rounds, so its counts are reset or they would add
        // up from row to row.
        screen->restoreCount = 0;
        screen->alarms.clear();
        recorded(ID_MAINWND, ID_URLFIELD).text = refusedUrl("/");
        command(ID_START);
        // Changed after Start but before any message is handled. The end of the job is still
        // waiting for this thread, so it will find the frame in this state.
        screen->frames[ID_MAINWND].state = row.state;
        ASSERT_TRUE(pumpUntil([&] { return idle(); }));
        EXPECT_EQ(screen->restoreCount, row.restores);
        EXPECT_EQ(screen->alarms, std::vector<std::uint32_t>{WA_NOTE});
        destroyMainWindow(client);
        client = 0;
    }
}

// A running job holds the window open until the user has pressed Stop. The stalled server keeps
// the job from ending by itself, so a refused close can only be due to that rule.
TEST_F(MainWindowTest, CloseIsRefusedWhileRunningAndAcceptedAfterStop) {
    ScriptedServer server;
    ASSERT_NO_FATAL_FAILURE(startStalledJob(server));

    windowSend(client, WM_CLOSE, 0, 0);
    command(IDM_EXIT); // its menu item is disabled, but the rule holds for it too
    drain();
    EXPECT_FALSE(quitPosted);

    command(ID_SKIP); // Skip ends the item, not the job: the controls stay
    expectRunning(true);
    // Stop takes effect on the controls at once, while the worker may still be ending;
    // expectRunning(false) checks this state in between.
    command(ID_STOP);
    expectRunning(false);

    windowSend(client, WM_CLOSE, 0, 0);
    drain();
    EXPECT_TRUE(quitPosted) << "a close after Stop ends the program before the worker has";
}

// The server sends no reply, so the job can come back to idle only because Stop breaks off the
// waiting transfer.
TEST_F(MainWindowTest, StopEndsTheJobAndComesBackToIdle) {
    ScriptedServer server;
    ASSERT_NO_FATAL_FAILURE(startStalledJob(server));
    command(ID_STOP);
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    expectIdle();
    EXPECT_FALSE(quitPosted);
}

// A Stop or Skip without a job must leave the window as it was, and a later close must still be
// accepted.
TEST_F(MainWindowTest, StopOrSkipWithoutAJobDoesNothing) {
    create();
    command(ID_STOP);
    command(ID_SKIP);
    expectIdle();
    windowSend(client, WM_CLOSE, 0, 0);
    drain();
    EXPECT_TRUE(quitPosted);
}

TEST_F(MainWindowTest, ABatchTellsTheDesktopOnceWhatAllItsJobsRetrieved) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    // The bodies "hello" and "!" have 5 and 1 bytes, which gives the 2 pages and 6 bytes of the
    // single notification. One notification per job would make the list longer and fail the
    // comparison.
    server.addReply("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    server.addReply("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n!");
    startListAddUrl(batch, server.url("/one.txt"));
    startListAddUrl(batch, server.url("/two.txt"));
    create(true);
    runMessageLoop();
    using Notification = std::pair<std::string, std::string>;
    EXPECT_EQ(screen->notifications,
              (std::vector<Notification>{{"Quillomat: batch done", "2 pages, 6 bytes retrieved"}}));
}

TEST_F(MainWindowTest, BatchRunsEveryUrlInOrderThenEndsTheLoop) {
    std::vector<std::string> urls = {refusedUrl("/one"), refusedUrl("/two"), refusedUrl("/three")};
    for (const std::string& url : urls)
        startListAddUrl(batch, url);
    // Planted before create(), because with a batch the first job starts there.
    messages() = {"kept"};
    create(true);
    expectRunning(true);
    runMessageLoop();
    EXPECT_EQ(triedUrls(), urls);
    EXPECT_EQ(messages().front(), "kept") << "a batch never clears the list";
    EXPECT_TRUE(batch.sources.empty()) << "the window releases the batch";
    // A batch differs from an interactive job here: it raises no alarm and leaves the history
    // alone. The controls also stay in the running state after the last job, since the loop ends
    // instead of returning to idle.
    EXPECT_TRUE(screen->alarms.empty());
    EXPECT_TRUE(settings.urlHistory[0].empty());
    expectRunning(true);
}

TEST_F(MainWindowTest, StopInTheSecondBatchJobEndsTheBatchAfterIt) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    server.add(ScriptedConnection{"", std::string::npos, ScriptEnd::Stall, true});
    // The refused first job moves the batch on to the stalled second one. The third URL must not
    // be tried, which tells a Stop of the batch from a Skip of one item.
    std::vector<std::string> urls = {refusedUrl("/one"), server.url("/two"), refusedUrl("/three")};
    for (const std::string& url : urls)
        startListAddUrl(batch, url);
    // The classic mode shows an item's "Trying" line while it is in flight;
    // fetching ahead holds it until the item has ended.
    settings.web.connections = 0;
    // The hook is set before create() has given a window id, so it reads `client` by reference
    // when the line appears. Stop is posted, so it waits in the queue for the message loop like a
    // press of the button.
    screen->onLogLine = [&](const std::string& line) {
        if (line.find("Trying '" + urls[1]) != std::string::npos)
            windowPost(client, WM_COMMAND, ID_STOP, 0);
    };
    create(true);
    runMessageLoop();
    EXPECT_EQ(triedUrls(), (std::vector<std::string>{urls[0], urls[1]}));
    EXPECT_TRUE(batch.sources.empty());
}

// The rest of the batch runs, and the batch counts as failed, not as done whole.
TEST_F(MainWindowTest, AListFileGoneBeforeItsTurnFailsTheBatch) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    server.addReply("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const std::string gone = (dataDir / "gone.txt").string();
    writeFile(gone, server.url("/never.txt") + "\n");
    // The file must still exist here, as adding it succeeds. It is removed afterwards because the
    // batch opens it again when its turn comes, and that is the failure under test.
    ASSERT_EQ(startListAddFile(batch, gone), 0);
    startListAddUrl(batch, server.url("/after.txt"));
    std::filesystem::remove(gone);
    ::testing::internal::CaptureStderr();
    create(true);
    runMessageLoop();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quillomat: cannot open the list file \"" + gone + "\": No such file or directory\n");
    // The URL in the removed file is not tried, but the entry after it is. mainWindowBatchFailed()
    // still reports the failure although the last job went well.
    EXPECT_EQ(triedUrls(), std::vector<std::string>{server.url("/after.txt")});
    EXPECT_TRUE(mainWindowBatchFailed(client));
}

// createMainWindow() takes over the batch even when it fails: it returns 0 and has emptied the
// list. `client` stays 0, so TearDown() destroys no window.
TEST_F(MainWindowTest, RefusedFrameMeansNoWindowAndReleasesTheBatch) {
    screen->refuseCreation = true;
    startListAddUrl(batch, "http://127.0.0.1:1/");
    EXPECT_EQ(createMainWindow(settings, &batch), 0u);
    EXPECT_TRUE(batch.sources.empty());
}

TEST_F(MainWindowTest, MenuCommandsReachHelpAndProductInformation) {
    create();
    command(IDM_PRODINFO);
    EXPECT_EQ(screen->productInfoRuns, 1);
    screen->focus = ScreenFocus{ID_MAINWND, ID_MSGLIST};
    command(IDM_GENERALHELP);
    // Lets whatever the General help command has queued be handled before the next request, so
    // that the panels are recorded in this order.
    drain();
    // The highlighted item decides the panel here, although the focus is still on the message
    // list, whose panel is HELP_MAIN.
    windowSend(client, WM_HELP, IDM_OPTIONS, 0); // F1 on a highlighted menu item
    EXPECT_EQ(screen->helpPanels, (std::vector<std::uint32_t>{HELP_MAIN, HELP_SETUP}));
}

TEST(HelpTable, PanelFollowsTheWindowAndControlInFocus) {
    struct Row {
        ScreenWindow window;
        std::uint32_t control;
        std::uint32_t panel;
    };
    // The panel depends on window and control together: DID_OK gives 2002 in one dialog and 2010
    // in another. A window that the table doesn't know, such as 4242, falls back to 2000, the main
    // panel.
    const Row rows[] = {
        {ID_MAINWND, 0, 2000},
        {ID_MAINWND, ID_URLFIELD, 2000},
        {ID_MAINWND, IDM_EXIT, 2003},
        {ID_MAINWND, IDM_SERVERS, 2001},
        {ID_MAINWND, IDM_PRODINFO, 2004},
        {1000, 1106, 2005},
        {1000, 1202, 2006},
        {1000, 1309, 2007},
        {1000, 1504, 2008},
        {1000, 1001, 2001},
        {1000, 1317, 2007},
        {1000, 1800, 2011},
        {1000, 1806, 2011},
        {1000, 1819, 2011},
        {1000, 1902, 2012},
        {1000, 1909, 2012},
        {1000, DID_CANCEL, 2001},
        {IDD_PRODINFO, DID_OK, 2002},
        {1600, 0, 2009},
        {1700, DID_OK, 2010},
        {4242, 7, 2000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.window) + "/" + std::to_string(row.control));
        EXPECT_EQ(helpPanelFor(row.window, row.control), row.panel);
    }
}

// The offset is half the difference in size, by integer division. For y that is 50 + (300 - 101) /
// 2 = 50 + 99 = 149. A dialog larger than its owner gets (100 - 151) / 2 = -51 / 2 = -25, where
// rounding down would give -26.
TEST(CentreDialog, CentresOverTheOwnerTruncatingTowardZero) {
    Rect inside = centredRect(Rect{100, 50, 400, 300}, Rect{0, 0, 200, 101});
    EXPECT_EQ(inside.x, 200);
    EXPECT_EQ(inside.y, 149);
    Rect larger = centredRect(Rect{0, 0, 100, 100}, Rect{0, 0, 151, 151});
    EXPECT_EQ(larger.x, -25) << "not floored, not clamped";
    EXPECT_EQ(larger.cx, 151);
}

// The console view, through the program: Ctrl+C during a batch acts as Stop.
TEST(ConsoleBatch, InterruptStopsTheBatchAndTheProgramEndsNormally) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    server.add(ScriptedConnection{"", std::string::npos, ScriptEnd::Stall, true});
    const std::string dir = makeTempDir("console");
    ASSERT_FALSE(dir.empty());
    ProgramRun run;
    run.workDir = dir;
    // The stalled URL comes first, so the interrupt falls into its transfer. If the batch went on
    // afterwards, "/never" would show up in the output.
    run.args = {"-L-", "-I-", "-T" + dir, server.url("/slow"), refusedUrl("/never")};
    // Ctrl+C while the first item waits for its reply.
    run.interruptWhen = [&] { return server.requests().size() == 1; };
    const ProgramResult result = runProgram(run);
    EXPECT_EQ(server.requests().size(), 1u);
    // Signal 0 together with exit code 0 means that the program handled the interrupt and ended by
    // itself, and was not killed by it.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0);
    const std::string& text = result.out;
    EXPECT_NE(text.find("Trying '" + server.url("/slow") + "'"), std::string::npos) << text;
    EXPECT_EQ(text.find("never"), std::string::npos) << text;
    removeTree(dir);
}

} // namespace
