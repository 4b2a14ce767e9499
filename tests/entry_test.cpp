// The entry sequence, run as the real program in a temporary current directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/scripted_server.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1; // -1 when it did not end by itself in time
    std::string errors;
};

class EntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "entryXXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the program without a display, its standard error captured.
    RunResult run(const std::vector<std::string>& args, int seconds = 60) const {
        int errPipe[2];
        EXPECT_EQ(pipe(errPipe), 0);
        pid_t child = fork();
        if (child == 0) {
            dup2(errPipe[1], 2);
            close(errPipe[0]);
            close(errPipe[1]);
            int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, 0);
            dup2(devNull, 1);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            setenv("QUILLOMAT_UI", "console", 1);
            setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(QUILLOMAT_BIN));
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(QUILLOMAT_BIN, argv.data());
            _exit(127);
        }
        close(errPipe[1]);
        RunResult result;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        char chunk[4096];
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd watch{errPipe[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&watch, 1, static_cast<int>(left.count())) == 0) {
                kill(child, SIGKILL);
                break;
            }
            ssize_t got = read(errPipe[0], chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            result.errors.append(chunk, static_cast<std::size_t>(got));
        }
        close(errPipe[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        return result;
    }
    std::string profileText() const {
        std::ifstream in(dir / "QUILL.INI", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir;
};

TEST_F(EntryTest, AFailingArgumentEndsWithItsCodeAndOneLineAndWritesNoProfile) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string errors;
    } cases[] = {
        {{"-X"}, 1, "quillomat: malformed option \"-X\"\n"},
        {{"-Ld", "-D0", "http://127.0.0.1:1/"}, 1, "quillomat: malformed option \"-D0\"\n"},
        {{"-LA"}, 1, "quillomat: malformed option \"-LA\"\n"},
        {{"-"}, 1, "quillomat: malformed option \"-\"\n"},
        {{"@missing.txt", "-X"},
         2,
         "quillomat: cannot open the list file \"missing.txt\": No such file or directory\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.args.front());
        RunResult result = run(row.args);
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_EQ(result.errors, row.errors);
        EXPECT_FALSE(fs::exists(dir / "QUILL.INI"));
    }
}

TEST_F(EntryTest, WithoutArgumentsTheProfileIsWrittenEvenWithoutAWindow) {
    RunResult result = run({});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    ASSERT_TRUE(fs::exists(dir / "QUILL.INI"));
    // The defaults of a new profile went back to it.
    EXPECT_NE(profileText().find("Flags = x\"16 00 00 00\""), std::string::npos) << profileText();
    EXPECT_NE(profileText().find("Port = \"80\""), std::string::npos);
}

TEST_F(EntryTest, AnyArgumentLeavesTheProfileUntouched) {
    const std::string before = "[Proxy]\nPort = \"3128\"\n; kept exactly as it is\n";
    std::ofstream(dir / "QUILL.INI", std::ios::binary) << before;
    RunResult result = run({"-Ld", "-E"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(profileText(), before);
}

TEST_F(EntryTest, ACommandLineBatchRunsItsUrlAndEndsByItself) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    server.addReply("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello");
    const fs::path data = dir / "data";
    RunResult result = run({"-Ld", "-T" + data.string(), server.url("/page.txt")});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(server.requests().size(), 1u);
    std::ifstream stored(data / "127.0.0.1" / "page.txt");
    std::string body;
    std::getline(stored, body);
    EXPECT_EQ(body, "hello");
    EXPECT_FALSE(fs::exists(dir / "QUILL.INI"));
}

} // namespace
