#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"
#include "tests/support/dialog_user.h"
#include "tests/support/files.h"
#include "tests/support/recording_screen.h"
#include "ui/dialogbox.h"
#include "ui/dlgids.h"
#include "ui/mainwindow.h"
#include "ui/servers.h"
#include "ui/setup.h"

namespace {

// Bits 9 to 28 of `flags`: no control shows them.
constexpr std::uint32_t UNUSED_BITS = 0x1FFFFE00;

class SetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        useRecordingScreen();
        settings.flags = 0x16;
        settings.logMask = 7;
        settings.maxDepth = 1;
        settings.proxyPort = 80;
    }
    void TearDown() override { clearSettings(settings); }

    // Runs the dialog; `act` is what the user does before closing its frame.
    void run(const std::function<void()>& act = [] {}) {
        whenDialogOpens(IDD_SETUP, [act] {
            act();
            userCloseFrame(IDD_SETUP);
        });
        runSetupDialog(ID_MAINWND, settings);
    }

    static RecordedControl& control(std::uint32_t id) { return recorded(IDD_SETUP, id); }
    static bool on(std::uint32_t id) { return control(id).check != 0; }

    Settings settings{};
};

TEST_F(SetupTest, OpensWithFourTabsInTheirOrderAndEveryPageFilled) {
    settings.proxyHost = "proxy.example";
    settings.proxyPort = 3128;
    settings.proxyUser = "pu";
    settings.proxyPassword = "secret";
    settings.mailAddress = "me@example.org";
    settings.dataPath = "/data";
    settings.logPath = "/log/q.log";
    settings.extensions = "html gif";
    settings.flags = OPT_USE_PROXY | OPT_FOLLOW_LINKS | OPT_IMAGES | OPT_IMAGES_ANY_SERVER |
                     OPT_MAX_SIZE | SCOPE_NO_CLIMB;
    settings.logMask = LOG_NORMAL | LOG_REPLIES;
    settings.maxDepth = 4;
    settings.maxSize = 100000;
    run([] {
        EXPECT_EQ(control(ID_NOTEBOOK).items,
                  (std::vector<std::string>{"Servers", "Paths", "Logging", "Options"}));

        struct Field {
            std::uint32_t id;
            const char* text;
            std::size_t limit;
        };
        const Field fields[] = {
            {ID_PROXY_HOST, "proxy.example", 500},
            {ID_PROXY_USER, "pu", 50},
            {ID_PROXY_PASSWORD, "secret", 30},
            {ID_MAIL_ADDRESS, "me@example.org", 150},
            {ID_DATA_PATH, "/data", 260},
            {ID_LOG_PATH, "/log/q.log", 260},
            {ID_EXTENSIONS, "html gif", 100},
            {ID_MAX_DEPTH, "4", 0},
            {ID_MAX_SIZE, "100000", 0},
        };
        for (const Field& f : fields) {
            SCOPED_TRACE(f.id);
            EXPECT_EQ(control(f.id).text, f.text);
            EXPECT_EQ(control(f.id).textLimit, f.limit);
        }
        EXPECT_EQ(control(ID_PROXY_PORT).spinValue, 3128);
        EXPECT_EQ(control(ID_PROXY_PORT).spinLow, 0);
        EXPECT_EQ(control(ID_PROXY_PORT).spinHigh, 65535);

        struct Box {
            std::uint32_t id;
            bool on;
            bool enabled;
        };
        const Box boxes[] = {
            {ID_PROXY_ENABLE, true, true},   {ID_LOG_INFO, false, true},
            {ID_LOG_REPLIES, true, true},    {ID_LOG_DEBUG, false, true},
            {ID_FOLLOW_LINKS, true, true},   {ID_SCOPE_SAME_SERVER, false, true},
            {ID_SCOPE_NO_CLIMB, true, true}, {ID_SCOPE_ALL, false, true},
            {ID_IMAGES, true, true},         {ID_IMAGES_ANY_SERVER, true, true},
            {ID_APPLETS, false, true},       {ID_APPLETS_ANY_SERVER, false, false},
            {ID_MODIFIED_ONLY, false, true}, {ID_MAX_DEPTH_ON, false, true},
            {ID_MAX_SIZE_ON, true, true},
        };
        for (const Box& b : boxes) {
            SCOPED_TRACE(b.id);
            EXPECT_EQ(on(b.id), b.on);
            EXPECT_EQ(control(b.id).enabled, b.enabled);
        }
        EXPECT_TRUE(control(ID_EXTENSIONS).enabled);
        EXPECT_FALSE(control(ID_MAX_DEPTH).enabled);
        EXPECT_TRUE(control(ID_MAX_SIZE).enabled);
    });
}

TEST_F(SetupTest, WhatTheUserEntersIsStoredOnClose) {
    settings.proxyHost = "old.proxy";
    settings.mailAddress = "old@example.org";
    run([] {
        userClick(IDD_SETUP, ID_PROXY_ENABLE);
        userType(IDD_SETUP, ID_PROXY_HOST, "");
        control(ID_PROXY_PORT).spinValue = 8080;
        userType(IDD_SETUP, ID_PROXY_USER, "alice");
        userType(IDD_SETUP, ID_PROXY_PASSWORD, "pw");
        userType(IDD_SETUP, ID_DATA_PATH, "/srv/mirror");
        userType(IDD_SETUP, ID_LOG_PATH, "/var/log/q");
        userClick(IDD_SETUP, ID_LOG_DEBUG);
        userClick(IDD_SETUP, ID_LOG_REPLIES);
        userClick(IDD_SETUP, ID_SCOPE_ALL);
        userType(IDD_SETUP, ID_EXTENSIONS, "htm;jpg");
        userClick(IDD_SETUP, ID_APPLETS);
        userClick(IDD_SETUP, ID_APPLETS_ANY_SERVER);
        userClick(IDD_SETUP, ID_MODIFIED_ONLY);
        userClick(IDD_SETUP, ID_MAX_DEPTH_ON);
        userType(IDD_SETUP, ID_MAX_DEPTH, "3 levels");
    });
    EXPECT_EQ(settings.flags, OPT_USE_PROXY | OPT_FOLLOW_LINKS | OPT_IMAGES | OPT_APPLETS |
                                  OPT_APPLETS_ANY_SERVER | OPT_MAX_DEPTH | SCOPE_ALL);
    EXPECT_FALSE(settings.proxyHost.has_value());
    EXPECT_EQ(settings.proxyPort, 8080);
    EXPECT_EQ(settings.proxyUser, "alice");
    EXPECT_EQ(settings.proxyPassword, "pw");
    EXPECT_EQ(settings.mailAddress, "old@example.org");
    EXPECT_EQ(settings.dataPath, "/srv/mirror");
    EXPECT_EQ(settings.logPath, "/var/log/q");
    EXPECT_EQ(settings.logMask, LOG_NORMAL | LOG_INFO | LOG_DEBUG);
    EXPECT_EQ(settings.extensions, "htm;jpg");
    EXPECT_EQ(settings.maxDepth, 3u);
}

// What the pages cannot show does not survive a close, even an untouched one;
// the bits no page shows survive every close.
TEST_F(SetupTest, AnUntouchedCloseNormalisesWhatThePagesCannotShow) {
    settings.flags = UNUSED_BITS | 0x40000000 | OPT_IMAGES_ANY_SERVER | OPT_APPLETS_ANY_SERVER |
                     OPT_FOLLOW_LINKS;
    settings.logMask = 0xFF00 | LOG_DEBUG;
    settings.proxyHost = "";
    settings.logPath = "";
    settings.maxSize = 3000000000u; // beyond the signed range the field shows
    run([] {
        for (std::uint32_t id : {ID_SCOPE_SAME_SERVER, ID_SCOPE_NO_CLIMB, ID_SCOPE_ALL})
            EXPECT_FALSE(on(id)) << id;
        EXPECT_FALSE(on(ID_IMAGES_ANY_SERVER));
        EXPECT_FALSE(control(ID_IMAGES_ANY_SERVER).enabled);
    });
    EXPECT_EQ(settings.flags, UNUSED_BITS | SCOPE_ALL | OPT_FOLLOW_LINKS);
    EXPECT_EQ(settings.logMask, LOG_NORMAL | LOG_DEBUG);
    EXPECT_FALSE(settings.proxyHost.has_value());
    EXPECT_FALSE(settings.logPath.has_value());
    EXPECT_EQ(settings.maxSize, 3000000000u);
}

TEST_F(SetupTest, TheUnusedBitsSurviveEveryEditOfTheOtherBits) {
    settings.flags = UNUSED_BITS;
    run([] {
        for (std::uint32_t id : {ID_PROXY_ENABLE, ID_FOLLOW_LINKS, ID_IMAGES, ID_APPLETS,
                                 ID_MODIFIED_ONLY, ID_MAX_DEPTH_ON, ID_MAX_SIZE_ON})
            userClick(IDD_SETUP, id);
        userClick(IDD_SETUP, ID_IMAGES_ANY_SERVER);
        userClick(IDD_SETUP, ID_SCOPE_NO_CLIMB);
    });
    EXPECT_EQ(settings.flags, UNUSED_BITS | OPT_USE_PROXY | OPT_FOLLOW_LINKS | OPT_IMAGES |
                                  OPT_IMAGES_ANY_SERVER | OPT_APPLETS | OPT_MODIFIED_ONLY |
                                  OPT_MAX_DEPTH | OPT_MAX_SIZE | SCOPE_NO_CLIMB);
}

TEST_F(SetupTest, MastersSwitchTheirDependentControls) {
    settings.flags = OPT_FOLLOW_LINKS | OPT_IMAGES | OPT_IMAGES_ANY_SERVER | OPT_APPLETS |
                     OPT_APPLETS_ANY_SERVER | SCOPE_NO_CLIMB;
    settings.extensions = "gif";
    run([] {
        // Images and applets: off disables the dependent box and turns it off;
        // on again enables it but leaves it off.
        for (auto [master, dependent] : {std::pair{ID_IMAGES, ID_IMAGES_ANY_SERVER},
                                         std::pair{ID_APPLETS, ID_APPLETS_ANY_SERVER}}) {
            SCOPED_TRACE(master);
            userClick(IDD_SETUP, master);
            EXPECT_FALSE(control(dependent).enabled);
            EXPECT_FALSE(on(dependent));
            userClick(IDD_SETUP, master);
            EXPECT_TRUE(control(dependent).enabled);
            EXPECT_FALSE(on(dependent));
        }
        // Follow links off disables the extensions and scope without changing them.
        userClick(IDD_SETUP, ID_FOLLOW_LINKS);
        for (std::uint32_t id :
             {ID_EXTENSIONS, ID_SCOPE_SAME_SERVER, ID_SCOPE_NO_CLIMB, ID_SCOPE_ALL})
            EXPECT_FALSE(control(id).enabled) << id;
        EXPECT_TRUE(on(ID_SCOPE_NO_CLIMB));
        // The number fields follow their boxes both ways.
        for (auto [box, field] :
             {std::pair{ID_MAX_DEPTH_ON, ID_MAX_DEPTH}, std::pair{ID_MAX_SIZE_ON, ID_MAX_SIZE}}) {
            SCOPED_TRACE(box);
            userClick(IDD_SETUP, box);
            EXPECT_TRUE(control(field).enabled);
            userClick(IDD_SETUP, box);
            EXPECT_FALSE(control(field).enabled);
        }
    });
    EXPECT_EQ(settings.flags, OPT_IMAGES | OPT_APPLETS | SCOPE_NO_CLIMB);
    EXPECT_EQ(settings.extensions, "gif");
}

TEST_F(SetupTest, NumberFieldsAreStoredWhetherTheirBoxIsOnOrNot) {
    settings.flags = OPT_MAX_DEPTH | OPT_MAX_SIZE;
    settings.maxDepth = 2;
    run([] {
        userClick(IDD_SETUP, ID_MAX_DEPTH_ON);
        control(ID_MAX_DEPTH).text = "5"; // typed before the box went off
        userType(IDD_SETUP, ID_MAX_SIZE, "");
    });
    EXPECT_EQ(settings.flags & (OPT_MAX_DEPTH | OPT_MAX_SIZE), OPT_MAX_SIZE);
    EXPECT_EQ(settings.maxDepth, 5u);
    EXPECT_EQ(settings.maxSize, 0u);
}

TEST(FieldNumber, TakesTheLeadingNumberOfTheFirst14Characters) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    const Case cases[] = {
        {"12", 12},
        {"12abc", 12},
        {"  \t-7", -7},
        {"+5 ", 5},
        {"", 0},
        {"abc", 0},
        {"- 3", 0},
        {"0000000000000123", 1},     // only "00000000000001" is read
        {"99999999999999", INT_MAX}, // 14 digits: beyond 32 bits, the nearest end
        {"-99999999999999", INT_MIN},
        {"4294967295", INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseFieldNumber(c.text), c.value);
    }
}

TEST_F(SetupTest, NumbersRoundTripThroughTheirFields) {
    for (std::int32_t value : {0, 7, -12, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(value);
        setFieldNumber(IDD_SETUP, ID_MAX_DEPTH, value);
        EXPECT_EQ(readFieldNumber(IDD_SETUP, ID_MAX_DEPTH), value);
    }
}

// Enter and Esc inside a page are commands to the page, which drops them; the
// dialog stays open and nothing is written until it closes.
TEST_F(SetupTest, EnterAndEscapeInsideAPageDoNothing) {
    settings.dataPath = "/before";
    whenDialogOpens(IDD_SETUP, [this] {
        userType(IDD_SETUP, ID_DATA_PATH, "/after");
        for (std::uint32_t id : {ID_DATA_PATH, ID_PROXY_HOST, ID_FOLLOW_LINKS, ID_LOG_INFO}) {
            userPressEnter(IDD_SETUP, id);
            userPressEscape(IDD_SETUP, id);
        }
        EXPECT_FALSE(recordingScreen().dialogs[IDD_SETUP].ended);
        EXPECT_EQ(settings.dataPath, "/before");
        userCloseFrame(IDD_SETUP);
    });
    runSetupDialog(ID_MAINWND, settings);
    EXPECT_EQ(settings.dataPath, "/after");
}

TEST_F(SetupTest, EveryWayOfClosingCommits) {
    struct Way {
        const char* name;
        std::function<void()> close;
    };
    const Way ways[] = {
        {"frame close", [] { userCloseFrame(IDD_SETUP); }},
        {"Esc on the notebook", [] { userPressEscape(IDD_SETUP, ID_NOTEBOOK); }},
        {"the view gives up", [] {}},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        settings.dataPath.reset();
        whenDialogOpens(IDD_SETUP, [&way] {
            userType(IDD_SETUP, ID_DATA_PATH, way.name);
            way.close();
        });
        runSetupDialog(ID_MAINWND, settings);
        EXPECT_EQ(settings.dataPath, way.name);
        EXPECT_TRUE(recordingScreen().dialogs[IDD_SETUP].destroyed);
    }
}

TEST_F(SetupTest, HelpShowsThePanelOfThePageInFocus) {
    struct Case {
        std::uint32_t button;
        std::uint32_t panel;
    };
    const Case cases[] = {
        {ID_SERVERS_HELP, HELP_PAGE_SERVERS},
        {ID_PATHS_HELP, HELP_PAGE_PATHS},
        {ID_OPTIONS_HELP, HELP_PAGE_OPTIONS},
        {ID_LOGGING_HELP, HELP_PAGE_LOGGING},
    };
    run([&cases] {
        for (const Case& c : cases)
            userClick(IDD_SETUP, c.button);
    });
    std::vector<std::uint32_t> expected;
    for (const Case& c : cases)
        expected.push_back(c.panel);
    EXPECT_EQ(recordingScreen().helpPanels, expected);
}

TEST_F(SetupTest, AViewWithoutDialogsLeavesSettingsAlone) {
    recordingScreen().refuseDialogs = true;
    settings.logMask = 0xF0;
    runSetupDialog(ID_MAINWND, settings);
    EXPECT_EQ(settings.logMask, 0xF0u);
}

// The whole way a user's edits take: menu, dialogs, exit, the profile, the
// next start. The profile and the key file live in a directory of the test's own.
class ProfileRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        useRecordingScreen();
        dir = makeTempDir("setup");
        ASSERT_FALSE(dir.empty());
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    void TearDown() override {
        clearSettings(settings);
        unsetenv("XDG_CONFIG_HOME");
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }

    // One run of the program without arguments: load, the menu command with
    // what the user does in its dialog, exit, save.
    void session(std::uint32_t command, ScreenWindow dialog, const std::function<void()>& act) {
        clearSettings(settings);
        loadSettings(settings);
        HWND client = createMainWindow(settings, nullptr);
        ASSERT_NE(client, 0u);
        whenDialogOpens(dialog, act);
        WinSendMsg(client, WM_COMMAND, command, 0);
        EXPECT_EQ(recordingScreen().dialogs[dialog].runs, 1);
        destroyMainWindow(client);
        ASSERT_EQ(saveSettings(settings), 0);
    }

    static std::string profileText() { return readFile(PROFILE_FILE_NAME); }

    std::filesystem::path dir;
    std::filesystem::path previous;
    Settings settings{};
};

TEST_F(ProfileRoundTrip, EditsSurviveExitAndRestartWithoutClearPasswords) {
    session(IDM_OPTIONS, IDD_SETUP, [] {
        userType(IDD_SETUP, ID_PROXY_HOST, "proxy.lan");
        recorded(IDD_SETUP, ID_PROXY_PORT).spinValue = 3128;
        userClick(IDD_SETUP, ID_PROXY_ENABLE);
        userType(IDD_SETUP, ID_PROXY_USER, "pu");
        userType(IDD_SETUP, ID_PROXY_PASSWORD, "proxy-secret");
        userType(IDD_SETUP, ID_MAIL_ADDRESS, "me@lan");
        userType(IDD_SETUP, ID_DATA_PATH, "mirror");
        userType(IDD_SETUP, ID_LOG_PATH, "q.log");
        userClick(IDD_SETUP, ID_LOG_DEBUG);
        userClick(IDD_SETUP, ID_SCOPE_NO_CLIMB);
        userType(IDD_SETUP, ID_EXTENSIONS, "html,png");
        userClick(IDD_SETUP, ID_MAX_SIZE_ON);
        userType(IDD_SETUP, ID_MAX_SIZE, "65536");
        userCloseFrame(IDD_SETUP);
    });
    session(IDM_SERVERS, IDD_SERVERLIST, [] {
        whenDialogOpens(IDD_SERVER, [] {
            userType(IDD_SERVER, ID_BASEURL, "http://intra/");
            userType(IDD_SERVER, ID_USER, "su");
            userType(IDD_SERVER, ID_PASSWORD, "server-secret");
            userClick(IDD_SERVER, DID_OK);
        });
        userClick(IDD_SERVERLIST, ID_SERVER_NEW);
        userClick(IDD_SERVERLIST, DID_CANCEL);
    });

    std::string profile = profileText();
    EXPECT_EQ(profile.find("proxy-secret"), std::string::npos);
    EXPECT_EQ(profile.find("server-secret"), std::string::npos);

    // The next start shows what was entered, in the same controls.
    session(IDM_OPTIONS, IDD_SETUP, [] {
        EXPECT_EQ(recorded(IDD_SETUP, ID_PROXY_HOST).text, "proxy.lan");
        EXPECT_EQ(recorded(IDD_SETUP, ID_PROXY_PORT).spinValue, 3128);
        EXPECT_EQ(recorded(IDD_SETUP, ID_PROXY_ENABLE).check, 1);
        EXPECT_EQ(recorded(IDD_SETUP, ID_PROXY_PASSWORD).text, "proxy-secret");
        EXPECT_EQ(recorded(IDD_SETUP, ID_DATA_PATH).text, "mirror");
        EXPECT_EQ(recorded(IDD_SETUP, ID_LOG_DEBUG).check, 1);
        EXPECT_EQ(recorded(IDD_SETUP, ID_SCOPE_NO_CLIMB).check, 1);
        EXPECT_EQ(recorded(IDD_SETUP, ID_EXTENSIONS).text, "html,png");
        EXPECT_EQ(recorded(IDD_SETUP, ID_MAX_SIZE).text, "65536");
        userCloseFrame(IDD_SETUP);
    });
    EXPECT_EQ(settings.proxyUser, "pu");
    EXPECT_EQ(settings.mailAddress, "me@lan");
    EXPECT_EQ(settings.logPath, "q.log");
    EXPECT_EQ(settings.logMask, LOG_NORMAL | LOG_INFO | LOG_REPLIES | LOG_DEBUG);
    EXPECT_EQ(settings.flags, 0x16u | OPT_USE_PROXY | OPT_MAX_SIZE | SCOPE_NO_CLIMB);
    EXPECT_EQ(settings.maxSize, 65536u);
    session(IDM_SERVERS, IDD_SERVERLIST, [] {
        EXPECT_EQ(recorded(IDD_SERVERLIST, ID_SERVER_LIST).items,
                  (std::vector<std::string>{"http://intra/"}));
        userClick(IDD_SERVERLIST, DID_CANCEL);
    });
    ASSERT_NE(settings.servers, nullptr);
    EXPECT_EQ(settings.servers->user, "su");
    EXPECT_EQ(settings.servers->password, "server-secret");
}

} // namespace
