/*
 * Saves and loads the settings record through a real profile on disk and compares the result with
 * what was set in memory or written into the file by hand. Each test gets its own current
 * directory and key folder, reached through process-wide state that teardown undoes. A round trip
 * saves, clears the record or takes a second one, and loads, so that old values cannot pass for
 * loaded ones. Where the stored form itself matters, helpers look at the raw text or the key
 * names.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/settings.h"
#include "platform/profile.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Every test runs in its own current directory (where QUILL.INI lives) with its
// own configuration folder for the key file.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeTempDir("settings");
        ASSERT_FALSE(dir.empty());
        previous = fs::current_path();
        fs::current_path(dir);
        useConfig("config");
    }
    // The process must leave the directory before it is removed. A test that fills a second
    // Settings has to clear that one itself.
    void TearDown() override {
        clearSettings(settings);
        unsetenv("XDG_CONFIG_HOME");
        fs::current_path(previous);
        fs::remove_all(dir);
    }
    // The last argument of setenv replaces an earlier value, so a test can switch folders midway.
    // The profile stays where it is, as if it had moved to a machine with another key.
    void useConfig(const std::string& name) { setenv("XDG_CONFIG_HOME", (dir / name).c_str(), 1); }
    static std::string profileText() { return readFile("QUILL.INI"); }
    static void writeProfile(const std::string& text) { writeFile("QUILL.INI", text); }
    // A null key asks for the list of key names: profileSize gives its length, then profileRead
    // fills a buffer of that length. Each name ends in a NUL and one more NUL ends the list, so
    // keys 1 and 3 make five characters.
    static std::string keyNames(const char* app) {
        Profile* profile = profileOpen("QUILL.INI");
        std::size_t size = 0;
        std::string names = "<absent>";
        if (profileSize(profile, app, nullptr, &size)) {
            names.assign(size, '\0');
            profileRead(profile, app, nullptr, names.data(), &size);
        }
        profileClose(profile);
        return names;
    }
    // Appends a heap-allocated entry to the list. Walking by the address of each link spares a
    // case for the empty list: there link is still the head and prev stays null, otherwise link is
    // the last entry's next.
    static ServerEntry* addServer(Settings& settings, const char* base, const char* user,
                                  const char* password) {
        auto* entry = new ServerEntry{};
        entry->baseUrl = base;
        entry->user = user;
        entry->password = password;
        ServerEntry** link = &settings.servers;
        ServerEntry* prev = nullptr;
        while (*link != nullptr) {
            prev = *link;
            link = &(*link)->next;
        }
        entry->prev = prev;
        *link = entry;
        return entry;
    }
    static std::vector<std::string> serverBases(const Settings& settings) {
        std::vector<std::string> bases;
        for (const ServerEntry* entry = settings.servers; entry != nullptr; entry = entry->next)
            bases.push_back(entry->baseUrl);
        return bases;
    }

    fs::path dir;
    fs::path previous;
    Settings settings{};
};

// The port is a parameter because the callers differ: a load that succeeds without a Port key
// gives 80, while one that fails leaves the 0 the record began with.
void expectDefaults(const Settings& settings, std::uint16_t port) {
    EXPECT_EQ(settings.flags, 0x16u);
    EXPECT_EQ(settings.logMask, 7u);
    EXPECT_EQ(settings.maxDepth, 1u);
    EXPECT_EQ(settings.maxSize, 0u);
    EXPECT_EQ(settings.proxyPort, port);
    // The loop holds pointers to the optionals, so each check asks whether a text is present. An
    // optional holding an empty text would fail here, since none and empty are different values.
    for (const auto* text :
         {&settings.proxyHost, &settings.proxyUser, &settings.proxyPassword, &settings.mailAddress,
          &settings.dataPath, &settings.logPath, &settings.extensions})
        EXPECT_FALSE(*text);
    for (const std::string& slot : settings.urlHistory)
        EXPECT_EQ(slot, "");
    EXPECT_EQ(settings.windowPos.state, 0u);
    EXPECT_EQ(settings.windowPos.cx, 0);
    EXPECT_EQ(settings.servers, nullptr);
    const WebSettings& web = settings.web;
    EXPECT_FALSE(web.caFile);
    EXPECT_EQ(web.verify, 1u);
    EXPECT_EQ(web.timeout, 100u);
    EXPECT_EQ(web.requisites, REQUISITES_NONE);
    EXPECT_EQ(web.convert, 0u);
    EXPECT_EQ(web.robots, 0u);
    EXPECT_EQ(web.wait, 0u);
    EXPECT_EQ(web.connections, 4u);
    EXPECT_EQ(web.retries, 2u);
}

TEST_F(SettingsTest, AProfileWithoutKeysLoadsTheDefaults) {
    EXPECT_EQ(loadSettings(settings), 0);
    expectDefaults(settings, 80);
    EXPECT_FALSE(fs::exists("QUILL.INI")) << "loading writes nothing";
}

TEST_F(SettingsTest, AProfileThatCannotBeOpenedKeepsTheDefaultsAndIsNotWritten) {
    // A directory with the profile's name cannot be opened as a file. Load and save both answer 1,
    // and the directory must outlast the save.
    fs::create_directory("QUILL.INI");
    EXPECT_EQ(loadSettings(settings), 1);
    expectDefaults(settings, 0);
    EXPECT_EQ(saveSettings(settings), 1);
    EXPECT_TRUE(fs::is_directory("QUILL.INI"));
}

TEST_F(SettingsTest, EveryFieldSurvivesASaveAndALoad) {
    settings.proxyHost = "proxy.local";
    settings.proxyPort = 3128;
    settings.proxyUser = "puser";
    settings.proxyPassword = "ppass";
    settings.mailAddress = "me@example.com";
    settings.dataPath = "/data/dir";
    settings.logPath = "quill.log";
    settings.extensions = "html,htm";
    settings.flags = 0x600001FFu | 0x00ABC000u; // scope, every option and meaningless bits
    settings.urlHistory[0] = "http://recent/";
    // Slot 14 is stored under key 15, the last one a load accepts, and 499 characters is the
    // longest text a slot gets back.
    settings.urlHistory[14] = std::string(499, 'u');
    settings.windowPos = WindowPos{FRAME_MAXIMIZED, -480, 640, -5, 10, 1, 2, 3, 0xFFFFFFFFu};
    settings.logMask = 15;
    settings.maxDepth = 7;
    settings.maxSize = 0xFFFFFFFFu;
    addServer(settings, "http://one/", "u1", "p1");
    addServer(settings, "http://two/", "u2", "p2");
    // The members are given by position, so the list must follow their declaration order. Each
    // number differs from its default, for example Timeout 3600 against 100, so a lost key would
    // show.
    settings.web = WebSettings{
        "/etc/own-ca.pem", 0, 3600, REQUISITES_ANY_SERVER, CONVERT_LINUX_NAMES, 1, 600000, 16, 10,
        "/archive/docs"};
    ASSERT_EQ(saveSettings(settings), 0);

    Settings loaded{};
    ASSERT_EQ(loadSettings(loaded), 0);
    EXPECT_EQ(loaded.web.caFile, "/etc/own-ca.pem");
    EXPECT_EQ(loaded.web.verify, 0u);
    EXPECT_EQ(loaded.web.timeout, 3600u);
    EXPECT_EQ(loaded.web.requisites, REQUISITES_ANY_SERVER);
    EXPECT_EQ(loaded.web.convert, CONVERT_LINUX_NAMES);
    EXPECT_EQ(loaded.web.robots, 1u);
    EXPECT_EQ(loaded.web.wait, 600000u);
    EXPECT_EQ(loaded.web.connections, 16u);
    EXPECT_EQ(loaded.web.retries, 10u);
    EXPECT_EQ(loaded.web.warcFile, "/archive/docs");
    EXPECT_EQ(loaded.proxyHost, "proxy.local");
    EXPECT_EQ(loaded.proxyPort, 3128);
    EXPECT_EQ(loaded.proxyUser, "puser");
    EXPECT_EQ(loaded.proxyPassword, "ppass");
    EXPECT_EQ(loaded.mailAddress, "me@example.com");
    EXPECT_EQ(loaded.dataPath, "/data/dir");
    EXPECT_EQ(loaded.logPath, "quill.log");
    EXPECT_EQ(loaded.extensions, "html,htm");
    EXPECT_EQ(loaded.flags, settings.flags);
    EXPECT_EQ(loaded.urlHistory, settings.urlHistory);
    EXPECT_EQ(std::memcmp(&loaded.windowPos, &settings.windowPos, sizeof(WindowPos)), 0);
    EXPECT_EQ(loaded.logMask, 15u);
    EXPECT_EQ(loaded.maxDepth, 7u);
    EXPECT_EQ(loaded.maxSize, 0xFFFFFFFFu);
    EXPECT_EQ(serverBases(loaded), (std::vector<std::string>{"http://one/", "http://two/"}));
    ASSERT_NE(loaded.servers, nullptr);
    EXPECT_EQ(loaded.servers->next->user, "u2");
    EXPECT_EQ(loaded.servers->next->password, "p2");
    EXPECT_EQ(loaded.servers->next->prev, loaded.servers);

    // Change it and go round again: fields set to none lose their keys.
    loaded.proxyHost.reset();
    loaded.extensions.reset();
    loaded.dataPath = "";
    loaded.maxDepth = 3;
    loaded.web.caFile.reset();
    loaded.web.warcFile.reset();
    // This save goes over a profile that still has the earlier keys, so a field that became none
    // must have its key removed; merely not writing it would let the old value return.
    ASSERT_EQ(saveSettings(loaded), 0);
    clearSettings(loaded);
    ASSERT_EQ(loadSettings(loaded), 0);
    EXPECT_FALSE(loaded.web.caFile);
    EXPECT_FALSE(loaded.web.warcFile);
    EXPECT_FALSE(loaded.proxyHost);
    EXPECT_FALSE(loaded.extensions);
    EXPECT_EQ(loaded.dataPath, "") << "an empty text stays an empty text";
    EXPECT_EQ(loaded.maxDepth, 3u);
    EXPECT_EQ(loaded.proxyUser, "puser");
    clearSettings(loaded);
}

TEST_F(SettingsTest, KeysAreWrittenInTheirFixedOrder) {
    settings.proxyHost = "h";
    settings.proxyUser = "u";
    settings.proxyPassword = "p";
    settings.mailAddress = "m";
    settings.dataPath = "d";
    settings.logPath = "l";
    settings.extensions = "e";
    settings.urlHistory[2] = "http://third/";
    settings.urlHistory[0] = "http://first/";
    ASSERT_EQ(saveSettings(settings), 0);
    // Port was never set and is there all the same: numbers are written even when 0, texts when
    // present. The s suffix keeps the NULs; a plain C string would end after Host.
    EXPECT_EQ(keyNames("Proxy"), "Host\0Port\0User\0Pass\0\0"s);
    EXPECT_EQ(keyNames("Options"), "Ext\0Flags\0LogMask\0MaxDepth\0MaxSize\0Pos\0\0"s);
    // The literal is split because \03 in one piece would be read as a single octal escape instead
    // of a NUL followed by the digit 3.
    EXPECT_EQ(keyNames("URLs"), "1\0"
                                "3\0\0"s)
        << "empty slots write nothing";
    EXPECT_EQ(keyNames("Servers"), "<absent>");
    // A CA file of none has no key; the numbers are decimal strings.
    EXPECT_EQ(keyNames("Web"), "Version\0Verify\0Timeout\0Requisites\0Convert\0Robots\0Wait\0"
                               "Connections\0Retries\0\0"s);
    EXPECT_NE(profileText().find("[Web]\nVersion = \"2\"\nVerify = \"1\"\nTimeout = \"100\"\n"),
              std::string::npos)
        << profileText();
    EXPECT_NE(profileText().find("\nConnections = \"4\"\nRetries = \"2\"\n"), std::string::npos)
        << profileText();
}

// Only digits within a key's limits count; anything else in a hand-edited
// profile keeps the default, so that "Verify = yes" cannot turn verification off.
TEST_F(SettingsTest, HandEditedWebValuesOutsideTheirLimitsKeepTheDefaults) {
    // Each row writes one key and names the member to check through a pointer to member. A refused
    // value leaves the default rather than the nearest limit, so 3601 gives 100 and not 3600.
    // Leading zeros are decimal: 016 is 16, where an octal reading would give 14.
    const struct {
        const char* line;
        std::uint32_t WebSettings::*field;
        std::uint32_t value;
    } cases[] = {
        {"Verify = \"0\"", &WebSettings::verify, 0},
        {"Verify = \"2\"", &WebSettings::verify, 1},
        {"Verify = \"no\"", &WebSettings::verify, 1},
        {"Verify = \"\"", &WebSettings::verify, 1},
        {"Verify = x\"00 00 00 00\"", &WebSettings::verify, 1},
        {"Timeout = \"3600\"", &WebSettings::timeout, 3600},
        {"Timeout = \"0\"", &WebSettings::timeout, 100},
        {"Timeout = \"3601\"", &WebSettings::timeout, 100},
        {"Timeout = \"-5\"", &WebSettings::timeout, 100},
        {"Timeout = \" 30\"", &WebSettings::timeout, 100},
        {"Timeout = \"30s\"", &WebSettings::timeout, 100},
        {"Timeout = \"4294967396\"", &WebSettings::timeout, 100}, // 100 beyond 32 bits
        {"Requisites = \"2\"", &WebSettings::requisites, 2},
        {"Requisites = \"3\"", &WebSettings::requisites, 0},
        // A profile of the days when conversion had one form keeps converting.
        {"Convert = \"1\"", &WebSettings::convert, CONVERT_PORTABLE_NAMES},
        {"Convert = \"2\"", &WebSettings::convert, CONVERT_LINUX_NAMES},
        {"Convert = \"3\"", &WebSettings::convert, CONVERT_NONE},
        {"Robots = \"7\"", &WebSettings::robots, 0},
        {"Wait = \"600000\"", &WebSettings::wait, 600000},
        {"Wait = \"600001\"", &WebSettings::wait, 0},
        {"Connections = \"016\"", &WebSettings::connections, 16},
        {"Connections = \"17\"", &WebSettings::connections, 4},
        {"Retries = \"0\"", &WebSettings::retries, 0},
        {"Retries = \"10\"", &WebSettings::retries, 10},
        {"Retries = \"11\"", &WebSettings::retries, 2},
        {"Retries = \"-1\"", &WebSettings::retries, 2},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.line);
        writeProfile(std::string("[Web]\n") + row.line + "\n");
        clearSettings(settings);
        ASSERT_EQ(loadSettings(settings), 0);
        EXPECT_EQ(settings.web.*row.field, row.value);
    }
    writeProfile("[Web]\nCAFile = \"\"\n");
    clearSettings(settings);
    loadSettings(settings);
    EXPECT_FALSE(settings.web.caFile) << "an empty file name names no file";
}

// Every save before "Version" wrote "Connections" = "0" whether the user chose
// the classic mode or not: only under Version 2 (or a later one) is a "0" that
// choice; elsewhere it is the default of 4.
TEST_F(SettingsTest, AConnectionsZeroIsTheClassicModeOnlyUnderVersionTwo) {
    // Version may stand before or after Connections, but must be in the Web section and be a
    // number of 2 or more. A valid value other than 0 does not need it: 6 without a version stays
    // 6.
    const struct {
        const char* profile;
        std::uint32_t connections;
    } cases[] = {
        {"[Web]\nConnections = \"0\"\n", 4},
        {"[Web]\nVersion = \"2\"\nConnections = \"0\"\n", 0},
        {"[Web]\nConnections = \"0\"\nVersion = \"2\"\n", 0},
        {"[Web]\nVersion = \"3\"\nConnections = \"0\"\n", 0},
        {"[Web]\nVersion = \"1\"\nConnections = \"0\"\n", 4},
        {"[Web]\nVersion = \"two\"\nConnections = \"0\"\n", 4},
        {"[Other]\nVersion = \"2\"\n[Web]\nConnections = \"0\"\n", 4},
        {"[Web]\nConnections = \"6\"\n", 6},
        {"[Web]\nVersion = \"2\"\nConnections = \"1\"\n", 1},
        {"[Web]\nVersion = \"2\"\n", 4},
        {"[Web]\nVersion = \"2\"\nConnections = \"17\"\n", 4},
        {"[Options]\nFlags = x\"16 00 00 00\"\n", 4},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.profile);
        writeProfile(row.profile);
        clearSettings(settings);
        ASSERT_EQ(loadSettings(settings), 0);
        EXPECT_EQ(settings.web.connections, row.connections);
        // Saved, the value means the same to the next start.
        ASSERT_EQ(saveSettings(settings), 0);
        // The second load reads what this save wrote. For an old 0 that is 4 beside Version 2; had
        // the 0 been copied while the version was added, it would now mean the classic mode.
        clearSettings(settings);
        ASSERT_EQ(loadSettings(settings), 0);
        EXPECT_EQ(settings.web.connections, row.connections) << profileText();
    }
    // An old profile's "0" becomes the default in its place, the version after it.
    writeProfile("[Web]\nWait = \"5\"\nConnections = \"0\"\n");
    clearSettings(settings);
    loadSettings(settings);
    ASSERT_EQ(saveSettings(settings), 0);
    // A save over an existing profile changes keys in place and appends new ones. Wait and
    // Connections therefore keep their lines, and Version follows them, although a fresh profile
    // starts the section with it.
    EXPECT_NE(profileText().find("[Web]\nWait = \"5\"\nConnections = \"4\"\nVersion = \"2\"\n"),
              std::string::npos)
        << profileText();
}

TEST_F(SettingsTest, HandEditedValuesLoadWithinTheirLimits) {
    // Values come in three notations: quoted text, x for raw bytes and b for text with escapes.
    // The doubled backslash puts the characters \x00 into the file, where the profile reader turns
    // them into a NUL.
    writeProfile("[Proxy]\n"
                 "Port = \"65616\"\n" // beyond 16 bits: the low 16 bits are 80
                 "Host = \"\"\n"      // an empty text loads as the empty text
                 "[Options]\n"
                 "LogMask = x\"00 00 00 00\"\n" // LOG_NORMAL is always on
                 "Flags = x\"16 00\"\n"         // wrong length: the default stays
                 "MaxDepth = x\"05 00 00 00 00\"\n"
                 "MaxSize = \"abc\"\n" // a string of 4 bytes with its NUL
                 "Pos = x\"01 02 03\"\n"
                 "[URLs]\n"
                 "2 = \"" +
                 std::string(600, 'a') +
                 "\"\n"
                 "16 = \"http://ignored/\"\n"
                 "[Servers]\n"
                 "http://nonul/ = b\"onlyuser\"\n"
                 "http://onenul/ = b\"user\\x00pass\"\n"
                 "http://empty/ = b\"\"\n");
    ASSERT_EQ(loadSettings(settings), 0);
    EXPECT_EQ(settings.proxyPort, 80);
    EXPECT_EQ(settings.proxyHost, "");
    EXPECT_EQ(settings.logMask, 1u);
    EXPECT_EQ(settings.flags, 0x16u);
    EXPECT_EQ(settings.maxDepth, 1u);
    // The length of the value counts, not its notation: abc and its NUL are 61 62 63 00, which
    // read low byte first give 0x00636261. Flags with 2 bytes and MaxDepth with 5 keep their
    // defaults.
    EXPECT_EQ(settings.maxSize, 0x00636261u);
    EXPECT_EQ(settings.windowPos.state, 0u);
    EXPECT_EQ(settings.urlHistory[1], std::string(499, 'a'));
    EXPECT_EQ(settings.urlHistory[0], "");
    // The entry with an empty value is dropped. Where no NUL follows the user, the whole value is
    // the user and the password is empty. A failure must stop the test, since the lines below
    // follow next.
    ASSERT_EQ(serverBases(settings), (std::vector<std::string>{"http://nonul/", "http://onenul/"}));
    EXPECT_EQ(settings.servers->next->user, "user");
    EXPECT_EQ(settings.servers->next->password, "pass");
    EXPECT_EQ(settings.servers->user, "onlyuser");
    EXPECT_EQ(settings.servers->password, "");
}

TEST_F(SettingsTest, ServerEntriesKeepTheirOrderThroughSaves) {
    writeProfile("[Servers]\n"
                 "http://a/ = b\"ua\\x00pa\\x00\\x00\"\n"
                 "http://c/ = b\"uc\\x00pc\\x00\\x00\"\n"
                 "http://b/ = b\"ub\\x00pb\\x00\\x00\"\n");
    // This order is not alphabetical, so sorting in the load or the save would show. Each later
    // round loads what the save before it wrote.
    const std::vector<std::string> order{"http://a/", "http://c/", "http://b/"};
    for (int save = 0; save < 3; ++save) {
        SCOPED_TRACE(save);
        ASSERT_EQ(loadSettings(settings), 0);
        ASSERT_EQ(serverBases(settings), order);
        EXPECT_EQ(settings.servers->prev, nullptr);
        EXPECT_EQ(settings.servers->user, "ua");
        EXPECT_EQ(settings.servers->next->next->prev, settings.servers->next);
        ASSERT_EQ(saveSettings(settings), 0);
        EXPECT_EQ(keyNames("Servers"), "http://a/\0http://c/\0http://b/\0\0"s);
        clearSettings(settings);
    }
}

TEST_F(SettingsTest, TwoEntriesWithOneBaseUrlKeepTheValueOfTheLaterOne) {
    // The base URL is the key of an entry, so the two collide in the profile; the save writes in
    // list order and the second value replaces the first.
    addServer(settings, "http://same/", "first", "p1");
    addServer(settings, "http://same/", "second", "p2");
    ASSERT_EQ(saveSettings(settings), 0);
    Settings loaded{};
    loadSettings(loaded);
    ASSERT_EQ(serverBases(loaded), std::vector<std::string>{"http://same/"});
    EXPECT_EQ(loaded.servers->user, "second");
    EXPECT_EQ(loaded.servers->password, "p2");
    clearSettings(loaded);
}

TEST_F(SettingsTest, PasswordsAreNeverWrittenInClear) {
    loadSettings(settings);
    settings.proxyPassword = "proxy-secret";
    addServer(settings, "http://site/", "user", "server-secret");
    ASSERT_EQ(saveSettings(settings), 0);
    // Both passwords end in secret, so one search covers them. The protected form starts with the
    // {sb1} marker, and the user name stays readable ahead of the NUL.
    const std::string text = profileText();
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_NE(text.find("Pass = \"{sb1}"), std::string::npos) << text;
    EXPECT_NE(text.find("b\"user\\x00{sb1}"), std::string::npos) << text;

    Settings loaded{};
    loadSettings(loaded);
    EXPECT_EQ(loaded.proxyPassword, "proxy-secret");
    EXPECT_EQ(loaded.servers->password, "server-secret");
    // An unchanged password is written back as it was stored.
    ASSERT_EQ(saveSettings(loaded), 0);
    EXPECT_EQ(profileText(), text);
    clearSettings(loaded);
}

TEST_F(SettingsTest, AClearPasswordIsReadAndProtectedAtTheNextSave) {
    // A password without the marker is taken as it stands. The \x00 escape ends after two hex
    // digits; otherwise the c of clear-two, a hex digit itself, would be drawn into it.
    writeProfile("[Proxy]\nPass = \"clear-one\"\n"
                 "[Servers]\nhttp://s/ = b\"u\\x00clear-two\\x00\\x00\"\n");
    ASSERT_EQ(loadSettings(settings), 0);
    EXPECT_EQ(settings.proxyPassword, "clear-one");
    EXPECT_EQ(settings.servers->password, "clear-two");
    ASSERT_EQ(saveSettings(settings), 0);
    EXPECT_EQ(profileText().find("clear-"), std::string::npos) << profileText();
}

TEST_F(SettingsTest, APasswordThatCannotBeDecryptedSurvivesASaveUnchanged) {
    settings.proxyPassword = "proxy-secret";
    addServer(settings, "http://site/", "user", "server-secret");
    ASSERT_EQ(saveSettings(settings), 0);
    const std::string written = profileText();
    clearSettings(settings);

    useConfig("other-machine"); // no key there
    // The load still succeeds, because a password it cannot decrypt is no load error. The proxy
    // password becomes none and the server password an empty text.
    ASSERT_EQ(loadSettings(settings), 0);
    EXPECT_FALSE(settings.proxyPassword) << "the stored form is never used as the password";
    EXPECT_EQ(settings.servers->user, "user");
    EXPECT_EQ(settings.servers->password, "");
    settings.mailAddress = "changed@example.com";
    // The save has to keep the stored forms the load could not read; writing the none and the
    // empty text from the record would lose both passwords.
    ASSERT_EQ(saveSettings(settings), 0);
    clearSettings(settings);

    useConfig("config");
    ASSERT_EQ(loadSettings(settings), 0);
    EXPECT_EQ(settings.proxyPassword, "proxy-secret");
    EXPECT_EQ(settings.servers->password, "server-secret");
    EXPECT_EQ(settings.mailAddress, "changed@example.com");
}

TEST_F(SettingsTest, ANewPasswordReplacesOneThatCouldNotBeDecrypted) {
    writeProfile("[Proxy]\nPass = \"{sb1}AAAA\"\n");
    ASSERT_EQ(loadSettings(settings), 0);
    EXPECT_FALSE(settings.proxyPassword);
    // A password set after such a load takes precedence over the stored form that a save would
    // otherwise keep.
    settings.proxyPassword = "typed-again";
    ASSERT_EQ(saveSettings(settings), 0);
    clearSettings(settings);
    loadSettings(settings);
    EXPECT_EQ(settings.proxyPassword, "typed-again");
}

TEST_F(SettingsTest, AProfileThatCannotBeWrittenKeepsItsOldContent) {
    settings.proxyHost = "old";
    ASSERT_EQ(saveSettings(settings), 0);
    const std::string before = profileText();
    settings.proxyHost = std::string(20000, 'n');

    // Declared outside the block so that the limit covers the save alone. A save that cut the old
    // file short before writing would fail the comparison below.
    int result = 0;
    {
        FileSizeLimit limit(2000);
        result = saveSettings(settings);
    }

    EXPECT_EQ(result, 1);
    EXPECT_EQ(profileText(), before);
}

TEST_F(SettingsTest, APasswordThatCannotBeProtectedIsLeftOutRatherThanWrittenInClear) {
    fs::create_directories(dir / "config" / "quillomat");
    writeFile(dir / "config" / "quillomat" / "secret.key", "not a key");
    loadSettings(settings);
    settings.proxyPassword = "proxy-secret";
    settings.proxyUser = "puser";
    addServer(settings, "http://site/", "user", "server-secret");
    ::testing::internal::CaptureStderr();
    // The save still succeeds: a password that cannot be protected costs its own value and a
    // message on stderr, while the server entry stays with its user and an empty password.
    ASSERT_EQ(saveSettings(settings), 0);
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("password not saved"), std::string::npos) << errors;
    EXPECT_EQ(profileText().find("-secret"), std::string::npos) << profileText();
    EXPECT_EQ(keyNames("Proxy"), "Port\0User\0\0"s);
    clearSettings(settings);
    loadSettings(settings);
    EXPECT_EQ(settings.servers->user, "user");
    EXPECT_EQ(settings.servers->password, "");
}

} // namespace
