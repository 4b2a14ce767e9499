// Where a run keeps its profile and data, and the lock between two runs that
// would both save one profile.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "app/launch.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/recording_screen.h"
#include "ui/dlgids.h"
#include "ui/mainwindow.h"

namespace {

namespace fs = std::filesystem;

// Each row pairs the text of a user-dirs file with the directory read from it when the home is
// /home/u. A leading $HOME is replaced, an indented line and a missing final newline are accepted,
// and the last of two assignments wins, so /a then /b gives /b. A relative path, an unclosed quote
// or an empty text gives an empty string.
TEST(Launch, DownloadDirectoryIsReadFromUserDirs) {
    const std::pair<const char*, const char*> rows[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/u/Downloads"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"/data/dl\"",
         "/data/dl"},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/u"},
        {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", ""},
        {"XDG_DOWNLOAD_DIR=\"$HOME/unclosed\n", ""},
        {"XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"\n", "/b"},
        {"", ""},
    };
    for (const auto& [text, dir] : rows)
        EXPECT_EQ(downloadDirFrom(text, "/home/u"), dir) << text;
}

class LaunchRun : public ::testing::Test {
  protected:
    void SetUp() override {
        work = makeTempDir("launch");
        // An empty work would make home the system's /home, so SetUp stops here before anything is
        // created there.
        ASSERT_FALSE(work.empty());
        home = work + "/home";
        fs::create_directories(home + "/.config");
    }
    void TearDown() override { removeTree(work); }

    // Home serves as both HOME and current directory, so QUILL.INI directly in home was written to
    // the current directory, and one below .config to the configuration folder.
    ProgramResult run(std::vector<std::pair<std::string, std::string>> environment,
                      std::vector<std::string> args = {}) {
        ProgramRun program;
        program.workDir = home; // a desktop menu starts programs in the home directory
        program.args = std::move(args);
        environment.push_back({"HOME", home});
        environment.push_back({"XDG_CONFIG_HOME", home + "/.config"});
        program.environment = std::move(environment);
        return runProgram(program);
    }

    std::string work;
    std::string home;
};

TEST_F(LaunchRun, FromTheDesktopProfileAndDataLeaveTheHomeDirectory) {
    writeFile(home + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
    ProgramResult result = run({{"QUILLOMAT_LAUNCH", "desktop"}}, {"http://example.test/"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find("Trying"), std::string::npos) << "a handed URL starts no batch";
    EXPECT_TRUE(fs::is_regular_file(home + "/.config/quillomat/QUILL.INI"));
    EXPECT_TRUE(fs::is_directory(home + "/Dl/Quillomat"));
    EXPECT_FALSE(fs::exists(home + "/QUILL.INI"));

    // Without user-dirs.dirs the download directory is ~/Downloads.
    fs::remove(home + "/.config/user-dirs.dirs");
    // The first run left its QUILL.INI behind, so this one is judged by the data folder alone.
    EXPECT_EQ(run({{"QUILLOMAT_LAUNCH", "desktop"}}).exitCode, 0);
    EXPECT_TRUE(fs::is_directory(home + "/Downloads/Quillomat"));
}

TEST_F(LaunchRun, FromAShellTheProfileIsInTheCurrentDirectory) {
    EXPECT_EQ(run({}).exitCode, 0);
    EXPECT_TRUE(fs::is_regular_file(home + "/QUILL.INI"));
    EXPECT_FALSE(fs::exists(home + "/.config/quillomat"));
}

TEST_F(LaunchRun, ASecondRunOnALockedProfileLeavesItAlone) {
    // The test process holds the lock through this descriptor while the program runs as another
    // process. A second attempt gets -1 even within the same process.
    int held = lockProfile(home);
    ASSERT_GE(held, 0);
    EXPECT_EQ(lockProfile(home), -1) << "one lock per profile";
    // A locked profile is no error: the run ends with 0 and just leaves QUILL.INI unwritten.
    EXPECT_EQ(run({}).exitCode, 0);
    EXPECT_FALSE(fs::exists(home + "/QUILL.INI"));
    // Closing the descriptor gives up the lock, so the same run now writes the profile.
    close(held);
    EXPECT_EQ(run({}).exitCode, 0);
    EXPECT_TRUE(fs::exists(home + "/QUILL.INI"));
}

// Notes add up over both calls. The first, with a URL and no profile path, must raise none, so the
// single note counted later belongs to the second.
TEST(Launch, TheWindowTakesTheHandedUrlAndNamesASharedProfile) {
    RecordingScreen& screen = useRecordingScreen();
    Settings settings{};
    WindowId client = createMainWindow(settings, nullptr);
    ASSERT_NE(client, 0u);
    greetMainWindow("http://example.test/", "");
    EXPECT_EQ(recorded(ID_MAINWND, ID_URLFIELD).text, "http://example.test/");
    EXPECT_TRUE(screen.notes.empty());
    greetMainWindow("", "/home/u/.config/quillomat/QUILL.INI");
    ASSERT_EQ(screen.notes.size(), 1u);
    EXPECT_NE(screen.notes[0].find("/home/u/.config/quillomat/QUILL.INI"), std::string::npos);
    EXPECT_NE(screen.notes[0].find("will not be saved"), std::string::npos);
    destroyMainWindow(client);
    clearSettings(settings);
}

} // namespace
