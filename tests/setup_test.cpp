/*
 * Drives the setup dialog through a recording screen and checks what the controls show while it is
 * open and what the settings record holds once it has closed. A test registers the user's actions
 * first and then runs the dialog, which plays them; the record is written back at the close, so
 * its expectations come after the run. The last fixture adds the main window, the server dialogs
 * and a profile on disk, and repeats load, edit and save as separate program runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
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
    // The record is filled by hand because no profile is loaded here. The flags 0x16 stand for
    // follow links, images and modified only, and the mask 7 for normal, info and replies; clicks
    // in the tests toggle from these.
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
        // The actions are registered before the dialog starts, since runSetupDialog returns after
        // it has closed. Expectations inside act see the open dialog, those after run see the
        // stored record.
        whenDialogOpens(IDD_SETUP, [act] {
            act();
            userCloseFrame(IDD_SETUP);
        });
        runSetupDialog(ID_MAINWND, settings);
    }

    // Returns a reference, so a test can also set a control's state directly, as with the value of
    // the port's spin button.
    static RecordedControl& control(std::uint32_t id) { return recorded(IDD_SETUP, id); }
    static bool on(std::uint32_t id) { return control(id).check != 0; }

    Settings settings{};
};

TEST_F(SetupTest, OpensWithSixTabsInTheirOrderAndEveryPageFilled) {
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
                  (std::vector<std::string>{"Servers", "Paths", "Logging", "Options", "Web",
                                            "Requests"}));

        struct Field {
            std::uint32_t id;
            const char* text;
            std::size_t limit;
        };
        // The limits count characters of the text fields. The two number fields have 0 there,
        // because their content is bounded by the range checked further down.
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
        // A dependent box is disabled when its master is off: applets are off, so their any-server
        // box is the one disabled here, while images are on and theirs is enabled.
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
        // The depth is filled in as 4 although its option is off; the field is disabled, not
        // emptied. The size option is on, so its field is enabled.
        EXPECT_FALSE(control(ID_MAX_DEPTH).enabled);
        EXPECT_TRUE(control(ID_MAX_SIZE).enabled);
        for (std::uint32_t id : {ID_MAX_DEPTH, ID_MAX_SIZE}) {
            EXPECT_EQ(control(id).numberLow, 1u) << id;
            EXPECT_EQ(control(id).numberHigh, 0xFFFFFFFFu) << id;
        }
    });
    EXPECT_EQ(recordingScreen().alarms, std::vector<std::uint32_t>{});
}

TEST_F(SetupTest, TheWebPageShowsTheWebSettingsAndStoresWhatIsEntered) {
    settings.web =
        WebSettings{"/etc/ca.pem", 1, 30, REQUISITES_PAGE_SERVER, 0, 1, 250, 4, 2, std::nullopt};
    run([] {
        EXPECT_EQ(control(ID_CA_FILE).text, "/etc/ca.pem");
        EXPECT_EQ(control(ID_CA_FILE).textLimit, 260u);
        EXPECT_TRUE(control(ID_CA_FILE).enabled);
        EXPECT_TRUE(on(ID_VERIFY));
        EXPECT_TRUE(on(ID_REQUISITES_PAGE_SERVER));
        EXPECT_FALSE(on(ID_REQUISITES_NONE) || on(ID_REQUISITES_ANY_SERVER));
        EXPECT_TRUE(on(ID_CONVERT_NONE));
        EXPECT_FALSE(on(ID_CONVERT_PORTABLE) || on(ID_CONVERT_LINUX));
        EXPECT_TRUE(on(ID_ROBOTS));
        const struct {
            std::uint32_t id;
            const char* text;
            std::uint32_t low;
            std::uint32_t high;
        } numbers[] = {
            {ID_TIMEOUT, "30", 1, 3600},
            {ID_WAIT, "250", 0, 600000},
        };
        for (const auto& n : numbers) {
            SCOPED_TRACE(n.id);
            EXPECT_EQ(control(n.id).text, n.text);
            EXPECT_EQ(control(n.id).numberLow, n.low);
            EXPECT_EQ(control(n.id).numberHigh, n.high);
        }
        // Without verification the CA file has no use; it is kept all the same.
        userClick(IDD_SETUP, ID_VERIFY);
        EXPECT_FALSE(control(ID_CA_FILE).enabled);
        EXPECT_FALSE(control(ID_CA_BROWSE).enabled);
        userClick(IDD_SETUP, ID_REQUISITES_ANY_SERVER);
        userClick(IDD_SETUP, ID_CONVERT_LINUX);
        userClick(IDD_SETUP, ID_ROBOTS);
        userType(IDD_SETUP, ID_TIMEOUT, "3600");
        userType(IDD_SETUP, ID_WAIT, "0");
    });
    const WebSettings& web = settings.web;
    EXPECT_EQ(web.caFile, "/etc/ca.pem");
    EXPECT_EQ(web.verify, 0u);
    EXPECT_EQ(web.timeout, 3600u);
    EXPECT_EQ(web.requisites, REQUISITES_ANY_SERVER);
    EXPECT_EQ(web.convert, CONVERT_LINUX_NAMES);
    EXPECT_EQ(web.robots, 0u);
    EXPECT_EQ(web.wait, 0u);
    EXPECT_EQ(web.connections, 4u) << "not the Web page's";
    EXPECT_EQ(recordingScreen().alarms, std::vector<std::uint32_t>{});

    // Verification back on enables the file again; clearing the field stores none.
    run([] {
        // This second run opens on the record the first one stored. The disabled file field shows
        // that its state is worked out at opening too, not just when the box is clicked.
        EXPECT_FALSE(control(ID_CA_FILE).enabled);
        EXPECT_TRUE(on(ID_REQUISITES_ANY_SERVER));
        EXPECT_TRUE(on(ID_CONVERT_LINUX));
        EXPECT_FALSE(on(ID_CONVERT_NONE) || on(ID_CONVERT_PORTABLE));
        userClick(IDD_SETUP, ID_CONVERT_PORTABLE);
        userClick(IDD_SETUP, ID_VERIFY);
        EXPECT_TRUE(control(ID_CA_FILE).enabled);
        userType(IDD_SETUP, ID_CA_FILE, "");
        userClick(IDD_SETUP, ID_REQUISITES_NONE);
    });
    EXPECT_FALSE(settings.web.caFile);
    EXPECT_EQ(settings.web.verify, 1u);
    EXPECT_EQ(settings.web.requisites, REQUISITES_NONE);
    EXPECT_EQ(settings.web.convert, CONVERT_PORTABLE_NAMES);
}

TEST_F(SetupTest, TheRequestsPageShowsConnectionsRetriesAndWarcFilesAndStoresWhatIsEntered) {
    // The rows go in opposite directions: the first takes connections from 4 to 0, retries from 2
    // to 0 and the WARC file from none to a path; the second goes from 0 to the upper limits 16
    // and 10 and from a path to none. Zero is a valid entry for both numbers, so neither row may
    // sound an alarm.
    const struct {
        const char* name;
        std::uint32_t connections, retries;
        const char* typedConnections;
        const char* typedRetries;
        std::optional<std::string> warcFile;
        const char* typedWarcFile;
    } rows[] = {
        {"the defaults to the classic mode without retries", 4, 2, "0", "0", {}, "/archive/docs"},
        {"the classic mode to the most", 0, 0, "16", "10", "/archive/docs", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        useRecordingScreen();
        settings.web.connections = row.connections;
        settings.web.retries = row.retries;
        settings.web.warcFile = row.warcFile;
        run([&row] {
            EXPECT_EQ(control(ID_WARC_FILE).text, row.warcFile.value_or(""));
            EXPECT_EQ(control(ID_WARC_FILE).textLimit, 260u);
            const struct {
                std::uint32_t id;
                std::uint32_t shown, low, high;
            } numbers[] = {
                {ID_CONNECTIONS, row.connections, 0, 16},
                {ID_RETRIES, row.retries, 0, 10},
            };
            for (const auto& n : numbers) {
                SCOPED_TRACE(n.id);
                EXPECT_EQ(control(n.id).text, std::to_string(n.shown));
                EXPECT_EQ(control(n.id).numberLow, n.low);
                EXPECT_EQ(control(n.id).numberHigh, n.high);
            }
            userType(IDD_SETUP, ID_CONNECTIONS, row.typedConnections);
            userType(IDD_SETUP, ID_RETRIES, row.typedRetries);
            userType(IDD_SETUP, ID_WARC_FILE, row.typedWarcFile);
        });
        EXPECT_EQ(settings.web.connections, std::stoul(row.typedConnections));
        EXPECT_EQ(settings.web.retries, std::stoul(row.typedRetries));
        // An empty field is stored as none, not as an empty text. The first expectation inside the
        // dialog is the reverse: none is shown as empty.
        EXPECT_EQ(settings.web.warcFile, *row.typedWarcFile != '\0'
                                             ? std::optional<std::string>(row.typedWarcFile)
                                             : std::nullopt);
        EXPECT_EQ(recordingScreen().alarms, std::vector<std::uint32_t>{});
    }
}

TEST_F(SetupTest, TheFileChooserFillsTheCaFileField) {
    settings.web.caFile = "/old/ca.pem";
    RecordingScreen& screen = recordingScreen();
    run([&screen] {
        // An empty answer from the chooser means that nothing was picked; the field keeps its text
        // and no alarm sounds.
        screen.chosenFile = ""; // the user picks none
        userClick(IDD_SETUP, ID_CA_BROWSE);
        EXPECT_EQ(control(ID_CA_FILE).text, "/old/ca.pem");
        // The slash makes this 261 characters, one more than the field's limit of 260. The choice
        // is refused whole, with a note alarm at once, since a cut path would name another file.
        screen.chosenFile = "/" + std::string(260, 'p'); // the field cannot hold it whole
        userClick(IDD_SETUP, ID_CA_BROWSE);
        EXPECT_EQ(control(ID_CA_FILE).text, "/old/ca.pem");
        EXPECT_EQ(screen.alarms, std::vector<std::uint32_t>{WA_NOTE});
        screen.chosenFile = "/etc/ssl/own.pem";
        userClick(IDD_SETUP, ID_CA_BROWSE);
        EXPECT_FALSE(screen.dialogs[IDD_SETUP].ended) << "the button is no close command";
    });
    EXPECT_EQ(settings.web.caFile, "/etc/ssl/own.pem");
    ASSERT_EQ(screen.fileChoosers.size(), 3u);
    EXPECT_EQ(screen.fileChoosers[0],
              (std::pair<std::string, std::string>{"CA file", "/old/ca.pem"}));
}

TEST_F(SetupTest, WhatTheUserEntersIsStoredOnClose) {
    settings.proxyHost = "old.proxy";
    settings.mailAddress = "old@example.org";
    run([] {
        // A click toggles, so the result depends on the starting state: debug is off in mask 7 and
        // goes on, replies is on and goes off. Applets are clicked before their any-server box and
        // the depth box before its field, because the dependent control is disabled until then.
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
        userType(IDD_SETUP, ID_MAX_DEPTH, "3");
    });
    // From 0x16 the clicks add the proxy, both applet options and the depth, and take modified
    // only away; images and follow links were not touched.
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
    // The scope value 0x40000000 matches none of the three buttons, so none is on and the close
    // stores SCOPE_ALL. Both any-server options are set without their masters and are dropped.
    settings.flags = UNUSED_BITS | 0x40000000 | OPT_IMAGES_ANY_SERVER | OPT_APPLETS_ANY_SERVER |
                     OPT_FOLLOW_LINKS;
    // The bits of 0xFF00 have no boxes and are dropped at the close, which also adds LOG_NORMAL.
    settings.logMask = 0xFF00 | LOG_DEBUG;
    // An empty field looks the same for an empty text and for none, so the close turns an empty
    // host or log path into none.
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
    // 3000000000 is above 2147483647, so a signed conversion on the way into the field and back
    // would change it or have it refused with an alarm.
    EXPECT_EQ(settings.maxSize, 3000000000u);
    EXPECT_EQ(recordingScreen().alarms, std::vector<std::uint32_t>{});
}

TEST_F(SetupTest, TheUnusedBitsSurviveEveryEditOfTheOtherBits) {
    settings.flags = UNUSED_BITS;
    run([] {
        // The masters are clicked on first: images enables its any-server box, and follow links
        // enables the scope buttons used next.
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
            // The dependent option starts on, so this click has to clear it and not just disable
            // it. Its old state is not remembered, which is why the second click leaves it off and
            // the final flags have neither any-server option.
            userClick(IDD_SETUP, master);
            EXPECT_FALSE(control(dependent).enabled);
            EXPECT_FALSE(on(dependent));
            userClick(IDD_SETUP, master);
            EXPECT_TRUE(control(dependent).enabled);
            EXPECT_FALSE(on(dependent));
        }
        // Follow links off disables the extensions and scope without changing them.
        userClick(IDD_SETUP, ID_FOLLOW_LINKS);
        // Follow links works differently from the two masters above: its dependents keep their
        // state, and the final record still has the scope and the extensions.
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
        // This click turns the depth box off and so disables its field; the text is then set
        // directly on the control. The close reads the field all the same, so 5 replaces 2
        // although the option is off.
        userClick(IDD_SETUP, ID_MAX_DEPTH_ON);
        control(ID_MAX_DEPTH).text = "5"; // typed before the box went off
        userType(IDD_SETUP, ID_MAX_SIZE, "65536");
    });
    EXPECT_EQ(settings.flags & (OPT_MAX_DEPTH | OPT_MAX_SIZE), OPT_MAX_SIZE);
    EXPECT_EQ(settings.maxDepth, 5u);
    EXPECT_EQ(settings.maxSize, 65536u);
}

// A number field that cannot be stored keeps the record's value, and one
// "note" alarm at close tells of it, however many fields were refused.
TEST_F(SetupTest, ANumberFieldEmptyOrOutOfRangeKeepsItsValueAndSoundsTheNoteAlarm) {
    // Many rows stand at the limits: 4294967295 is the largest 32-bit number and is stored,
    // 4294967296 is refused instead of wrapping to 0. Text that a lenient conversion would accept,
    // such as 12abc or a number after a space, is refused as a whole, and 007 is plain decimal 7.
    const struct {
        std::uint32_t id;
        const char* typed;
        bool stored; // else the field keeps the value below
    } cases[] = {
        {ID_MAX_DEPTH, "", false},
        {ID_MAX_DEPTH, "0", false},
        {ID_MAX_DEPTH, "4294967295", true},
        {ID_MAX_DEPTH, "4294967296", false},
        {ID_MAX_SIZE, "12abc", false},
        {ID_MAX_SIZE, "-3", false},
        {ID_MAX_SIZE, " 7", false},
        {ID_MAX_SIZE, "007", true},
        {ID_TIMEOUT, "0", false},
        {ID_TIMEOUT, "3601", false},
        {ID_TIMEOUT, "1", true},
        {ID_WAIT, "600001", false},
        {ID_WAIT, "", false},
        {ID_CONNECTIONS, "17", false},
        {ID_CONNECTIONS, "0", true},
        {ID_RETRIES, "11", false},
        {ID_RETRIES, "", false},
        {ID_RETRIES, "10", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(row.id) + " \"" + row.typed + "\"");
        useRecordingScreen();
        // Both boxes are on so that the depth and size fields are enabled for typing. The 9 used
        // below lies within every field's limits and equals none of the typed numbers, so a kept
        // value cannot be mistaken for a stored one.
        settings.flags = 0x16 | OPT_MAX_DEPTH | OPT_MAX_SIZE;
        settings.maxDepth = 9;
        settings.maxSize = 9;
        settings.web.timeout = 9;
        settings.web.wait = 9;
        settings.web.connections = 9;
        settings.web.retries = 9;
        run([&row] {
            userType(IDD_SETUP, row.id, row.typed);
            userType(IDD_SETUP, ID_DATA_PATH, "/kept");
        });
        // These pointers and the ids below are matched by index, so an entry added to one needs
        // its partner at the same place in the other. All six fields are checked in each row,
        // which catches a value that lands in another member.
        const std::uint32_t* fields[] = {&settings.maxDepth,        &settings.maxSize,
                                         &settings.web.timeout,     &settings.web.wait,
                                         &settings.web.connections, &settings.web.retries};
        const std::uint32_t ids[] = {ID_MAX_DEPTH, ID_MAX_SIZE,    ID_TIMEOUT,
                                     ID_WAIT,      ID_CONNECTIONS, ID_RETRIES};
        for (std::size_t i = 0; i < std::size(ids); ++i) {
            std::uint32_t expected = 9;
            if (ids[i] == row.id && row.stored)
                expected = static_cast<std::uint32_t>(std::stoul(row.typed));
            EXPECT_EQ(*fields[i], expected) << ids[i];
        }
        EXPECT_EQ(settings.dataPath, "/kept") << "the rest is stored as usual";
        EXPECT_EQ(recordingScreen().alarms,
                  row.stored ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{WA_NOTE});
    }

    useRecordingScreen();
    settings.proxyPort = 3128; // the size field is on from above
    run([] {
        // Two fields are refused here, and the single alarm expected below shows that they are
        // reported together. The port adds none: it is read from the spin value, not from its
        // empty text.
        userType(IDD_SETUP, ID_TIMEOUT, "");
        userType(IDD_SETUP, ID_MAX_SIZE, "");
        // An emptied spin button answers its last valid value.
        control(ID_PROXY_PORT).spinValue = 8080;
        control(ID_PROXY_PORT).text = "";
    });
    EXPECT_EQ(settings.proxyPort, 8080);
    EXPECT_EQ(recordingScreen().alarms, std::vector<std::uint32_t>{WA_NOTE});
}

TEST(FieldNumber, TakesDecimalDigitsAloneWithinTheLimits) {
    // No dialog runs in this test: the text is put on the recorded control, and the limits come
    // from the call. With 10 to 100 allowed, 9 and 101 fall just outside, 0012 is 12 and not an
    // octal 10, and 1e2 is refused although it would be 100 as a floating-point number. The number
    // of twenty nines exceeds even 64 bits, so overflow must be noticed and not wrapped.
    useRecordingScreen();
    const struct {
        const char* text;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"12", 12},
        {"0012", 12},
        {"10", 10},
        {"9", std::nullopt},
        {"101", std::nullopt},
        {"", std::nullopt},
        {"12abc", std::nullopt},
        {"+12", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"1e2", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        recorded(IDD_SETUP, ID_MAX_DEPTH).text = c.text;
        EXPECT_EQ(readFieldNumber(IDD_SETUP, ID_MAX_DEPTH, 10, 100), c.value);
    }
    // 4294967295 is the critical value: in a signed 32-bit type it would turn into -1, and the
    // read would refuse the minus sign.
    for (std::uint32_t value : {0u, 7u, 4294967295u}) {
        setFieldNumber(IDD_SETUP, ID_MAX_DEPTH, value);
        EXPECT_EQ(readFieldNumber(IDD_SETUP, ID_MAX_DEPTH, 0, 4294967295u), value);
    }
}

// Enter inside a page is a command the page drops: the dialog stays open
// and nothing is written until it closes.
TEST_F(SetupTest, EnterInsideAPageDoesNothing) {
    settings.dataPath = "/before";
    whenDialogOpens(IDD_SETUP, [this] {
        userType(IDD_SETUP, ID_DATA_PATH, "/after");
        for (std::uint32_t id :
             {ID_DATA_PATH, ID_PROXY_HOST, ID_FOLLOW_LINKS, ID_LOG_INFO, ID_TIMEOUT, ID_CA_BROWSE})
            userPressEnter(IDD_SETUP, id);
        EXPECT_FALSE(recordingScreen().dialogs[IDD_SETUP].ended);
        // The typed text is in the control but not yet in the record, which shows that the close
        // is what writes it.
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
    // The name is also the text typed into the data path, so each round stores a different value
    // and proves its own commit. The last way does nothing at all: the dialog ends without a close
    // from the user and still has to store.
    const Way ways[] = {
        {"frame close", [] { userCloseFrame(IDD_SETUP); }},
        {"the Close button", [] { userClick(IDD_SETUP, DID_CANCEL); }},
        {"Esc on the notebook", [] { userPressEscape(IDD_SETUP, ID_NOTEBOOK); }},
        {"Esc in a page's field", [] { userPressEscape(IDD_SETUP, ID_DATA_PATH); }},
        {"Esc on the Web page", [] { userPressEscape(IDD_SETUP, ID_ROBOTS); }},
        {"Esc on the Requests page", [] { userPressEscape(IDD_SETUP, ID_RETRIES); }},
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
        EXPECT_EQ(recordingScreen().alarms, std::vector<std::uint32_t>{});
    }
}

TEST_F(SetupTest, HelpShowsThePanelOfThePageInFocus) {
    struct Case {
        std::uint32_t button;
        std::uint32_t panel;
    };
    // Each page has a help button of its own, and that button decides the panel. All are clicked
    // in one run, so the recorded panels must match in number and order.
    const Case cases[] = {
        {ID_SERVERS_HELP, HELP_PAGE_SERVERS}, {ID_PATHS_HELP, HELP_PAGE_PATHS},
        {ID_OPTIONS_HELP, HELP_PAGE_OPTIONS}, {ID_LOGGING_HELP, HELP_PAGE_LOGGING},
        {ID_WEB_HELP, HELP_PAGE_WEB},         {ID_REQUESTS_HELP, HELP_PAGE_REQUESTS},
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
    // 0xF0 lacks LOG_NORMAL, which a close of the dialog would add, so the unchanged mask shows
    // that nothing was stored.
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
        // Starting from a cleared record makes the profile the one path between sessions; whatever
        // was not saved is lost here.
        clearSettings(settings);
        loadSettings(settings);
        WindowId client = createMainWindow(settings, nullptr);
        ASSERT_NE(client, 0u);
        whenDialogOpens(dialog, act);
        windowSend(client, WM_COMMAND, command, 0);
        // Without this check a command that opened no dialog would go unnoticed, as the
        // expectations inside act would not run.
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
    // No profile exists yet, so this session starts from the defaults, and the clicks toggle from
    // flags 0x16 and log mask 7. Connections is set to 0, which the next load accepts because the
    // save writes Version 2 beside it.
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
        userType(IDD_SETUP, ID_CA_FILE, "own-ca.pem");
        userType(IDD_SETUP, ID_TIMEOUT, "45");
        userClick(IDD_SETUP, ID_REQUISITES_PAGE_SERVER);
        userClick(IDD_SETUP, ID_ROBOTS);
        userType(IDD_SETUP, ID_WAIT, "1500");
        userType(IDD_SETUP, ID_CONNECTIONS, "0");
        userType(IDD_SETUP, ID_RETRIES, "7");
        userCloseFrame(IDD_SETUP);
    });
    session(IDM_SERVERS, IDD_SERVERLIST, [] {
        // This dialog opens from inside the list dialog, so its actions must be registered before
        // the New button is clicked. OK stores the entry; the cancel in the list closes it and
        // keeps the entry.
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
        // These checks read the dialog of a new session, so each value has gone through the save,
        // the profile and the load. The proxy password is readable here although the profile text
        // above did not contain it.
        EXPECT_EQ(recorded(IDD_SETUP, ID_PROXY_HOST).text, "proxy.lan");
        EXPECT_EQ(recorded(IDD_SETUP, ID_PROXY_PORT).spinValue, 3128);
        EXPECT_EQ(recorded(IDD_SETUP, ID_PROXY_ENABLE).check, 1);
        EXPECT_EQ(recorded(IDD_SETUP, ID_PROXY_PASSWORD).text, "proxy-secret");
        EXPECT_EQ(recorded(IDD_SETUP, ID_DATA_PATH).text, "mirror");
        EXPECT_EQ(recorded(IDD_SETUP, ID_LOG_DEBUG).check, 1);
        EXPECT_EQ(recorded(IDD_SETUP, ID_SCOPE_NO_CLIMB).check, 1);
        EXPECT_EQ(recorded(IDD_SETUP, ID_EXTENSIONS).text, "html,png");
        EXPECT_EQ(recorded(IDD_SETUP, ID_MAX_SIZE).text, "65536");
        EXPECT_EQ(recorded(IDD_SETUP, ID_CA_FILE).text, "own-ca.pem");
        EXPECT_EQ(recorded(IDD_SETUP, ID_TIMEOUT).text, "45");
        EXPECT_EQ(recorded(IDD_SETUP, ID_REQUISITES_PAGE_SERVER).check, 1);
        EXPECT_EQ(recorded(IDD_SETUP, ID_ROBOTS).check, 1);
        EXPECT_EQ(recorded(IDD_SETUP, ID_WAIT).text, "1500");
        EXPECT_EQ(recorded(IDD_SETUP, ID_CONNECTIONS).text, "0");
        EXPECT_EQ(recorded(IDD_SETUP, ID_RETRIES).text, "7");
        userCloseFrame(IDD_SETUP);
    });
    // The section was created by the first save, so its keys stand in their fixed order, with
    // CAFile now present between Version and Verify.
    EXPECT_NE(profileText().find("[Web]\nVersion = \"2\"\nCAFile = \"own-ca.pem\"\nVerify = \"1\"\n"
                                 "Timeout = \"45\"\nRequisites = \"1\"\nConvert = \"0\"\n"
                                 "Robots = \"1\"\nWait = \"1500\"\nConnections = \"0\"\n"
                                 "Retries = \"7\"\n"),
              std::string::npos)
        << profileText();
    // The old keys keep their meaning: nothing of the Web page is in the flags.
    EXPECT_NE(profileText().find("Flags = x\"57 00 00 20\""), std::string::npos) << profileText();
    // The record still holds what the last session loaded, since it is cleared at the start of a
    // session and not at its end. Fields that the dialog checks above left out can therefore be
    // checked here.
    EXPECT_EQ(settings.proxyUser, "pu");
    EXPECT_EQ(settings.mailAddress, "me@lan");
    EXPECT_EQ(settings.logPath, "q.log");
    EXPECT_EQ(settings.logMask, LOG_NORMAL | LOG_INFO | LOG_REPLIES | LOG_DEBUG);
    // These bits make 0x20000057, the number whose bytes stand low byte first as 57 00 00 20 in
    // the profile. The scope is in the highest byte.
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
