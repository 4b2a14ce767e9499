// The entry sequence, run as the real program in a temporary current directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/scripted_server.h"

namespace {

namespace fs = std::filesystem;

class EntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeTempDir("entry");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { fs::remove_all(dir); }

    // In the test's directory, where its QUILL.INI and key folder live.
    ProgramResult run(const std::vector<std::string>& args) const {
        ProgramRun run;
        run.workDir = dir.string();
        run.args = args;
        return runProgram(run);
    }
    std::string profileText() const { return readFile(dir / "QUILL.INI"); }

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
        {{"--helpme"}, 1, "quillomat: malformed option \"--helpme\"\n"},
        {{"-O0"}, 1, "quillomat: malformed option \"-O0\": expected a number from 1 to 3600\n"},
        {{"@missing.txt", "-X"},
         2,
         "quillomat: cannot open the list file \"missing.txt\": No such file or directory\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.args.front());
        ProgramResult result = run(row.args);
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_EQ(result.err, row.errors);
        EXPECT_FALSE(fs::exists(dir / "QUILL.INI"));
    }
}

TEST_F(EntryTest, HelpAndVersionEndWithZeroAndWriteNoProfile) {
    const struct {
        std::vector<std::string> args;
        std::string outStart;
    } cases[] = {
        {{"--help"}, "Usage: quillomat "},
        {{"--version", "http://127.0.0.1:1/"}, "Quillomat 0.99.1\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.args.front());
        ProgramResult result = run(row.args);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out.rfind(row.outStart, 0), 0u) << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(fs::exists(dir / "QUILL.INI"));
    }
}

TEST_F(EntryTest, WithoutArgumentsTheProfileIsWrittenEvenWithoutAWindow) {
    ProgramResult result = run({});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ASSERT_TRUE(fs::exists(dir / "QUILL.INI"));
    // The defaults of a new profile went back to it.
    EXPECT_NE(profileText().find("Flags = x\"16 00 00 00\""), std::string::npos) << profileText();
    EXPECT_NE(profileText().find("Port = \"80\""), std::string::npos);
}

TEST_F(EntryTest, AnyArgumentLeavesTheProfileUntouched) {
    const std::string before = "[Proxy]\nPort = \"3128\"\n; kept exactly as it is\n";
    writeFile(dir / "QUILL.INI", before);
    ProgramResult result = run({"-Ld", "-E"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(profileText(), before);
}

TEST_F(EntryTest, ACommandLineBatchRunsItsUrlAndEndsByItself) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    server.addReply("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello");
    const fs::path data = dir / "data";
    ProgramResult result = run({"-Ld", "-T" + data.string(), server.url("/page.txt")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(readFile(data / "127.0.0.1" / "page.txt"), "hello");
    EXPECT_FALSE(fs::exists(dir / "QUILL.INI"));
}

} // namespace
