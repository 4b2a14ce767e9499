// The entry sequence, run as the real program in a temporary current directory.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/scripted_server.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory of its own to run the program in. A QUILL.INI found there
// afterwards was therefore written either by the test itself or by the program.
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

// Arguments are taken in order and the first bad one ends the run: with "@missing.txt" before "-X"
// only the list file is reported. The exit code is 1 for a malformed option and 2 for a list file
// that cannot be opened.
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
        // The whole error output is compared, so a second message or a usage text after the first
        // line would fail the row.
        EXPECT_EQ(result.err, row.errors);
        EXPECT_FALSE(fs::exists(dir / "QUILL.INI"));
    }
}

// The URL after --version is not fetched: nothing is expected to answer at port 1, yet the exit
// code is 0 and the error output stays empty.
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
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test; the rest of the output is free to change.
        EXPECT_EQ(result.out.rfind(row.outStart, 0), 0u) << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(fs::exists(dir / "QUILL.INI"));
    }
}

TEST_F(EntryTest, WithoutArgumentsTheProfileIsWrittenEvenWithoutAWindow) {
    ProgramResult result = run({});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Stops the test here if the file is missing, since the checks below read its text.
    ASSERT_TRUE(fs::exists(dir / "QUILL.INI"));
    // The defaults of a new profile went back to it.
    EXPECT_NE(profileText().find("Flags = x\"16 00 00 00\""), std::string::npos) << profileText();
    EXPECT_NE(profileText().find("Port = \"80\""), std::string::npos);
}

// The two options name no URL, so there is no job to run, and still the profile is not written.
// Comparing the bytes would also reveal a rewrite that kept the values but lost the comment line.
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

// The first job of a long list file starts before the rest of the file is
// read, and the list is not held in memory: the run is measured against the
// same run with a list of one URL.
TEST_F(EntryTest, ALongListFileStartsItsFirstJobAtOnceInLittleMemory) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    // Runs the program on a list whose first URL is on the scripted server and whose other lines
    // point to port 1, and stops it with SIGTERM once the first request has arrived. The result
    // then holds the time and memory used up to that point.
    auto firstJob = [&](int lines) {
        const fs::path list = dir / ("list" + std::to_string(lines) + ".txt");
        {
            // The stream has a block of its own so that it is closed, and the list flushed to
            // disk, before the program opens it.
            std::ofstream out(list);
            out << server.url("/first.txt") << "\n";
            for (int i = 1; i < lines; ++i)
                out << "http://127.0.0.1:1/" << i << "\n";
        }
        // The server sends nothing and stalls, so the first job cannot finish and the run does not
        // get on to the next URL before the signal.
        server.add(ScriptedConnection{"", std::string::npos, ScriptEnd::Stall, true});
        // Both runs share one server and its requests add up, so each run waits for one more than
        // it found: 1 in the first run, 2 in the second.
        const std::size_t before = server.requests().size();
        ProgramRun run;
        run.workDir = dir.string();
        run.args = {"-L-", "-T" + (dir / "data").string(), "@" + list.string()};
        run.interruptSignal = SIGTERM;
        run.interruptWhen = [&] { return server.requests().size() > before; };
        const ProgramResult result = runProgram(run);
        EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.err;
        EXPECT_EQ(server.requests().size(), before + 1);
        return result;
    };
    // The run with one URL measures the program itself. The long list may add 8 * 1024 KB to that,
    // well below what holding the whole list would cost.
    const ProgramResult one = firstJob(1);
    const ProgramResult many = firstJob(200000);
    // 200,000 URLs held as a list would take some 30 MB more.
    EXPECT_LT(many.peakRssKb, one.peakRssKb + 8 * 1024) << one.peakRssKb;
    // Time is measured against the same baseline, so a slow machine raises both sides.
    EXPECT_LT(many.seconds, one.seconds + 10);
}

// SIGTERM and SIGHUP end the program as a close does, Stop first, without
// waiting long for the job; the exit code tells which signal it was.
TEST_F(EntryTest, ATerminationSignalStopsTheBatchAndLeavesAWholeLog) {
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // A new server for each signal starts its request count at zero, which the comparison with
        // 1 below relies on.
        ScriptedServer server;
        ASSERT_EQ(server.start(), 0);
        server.add(ScriptedConnection{"", std::string::npos, ScriptEnd::Stall, true});
        const fs::path log = dir / "quill.log";
        // Both rounds use the same directory; a log left by the SIGTERM round could satisfy the
        // checks of the SIGHUP round.
        fs::remove(log);
        const std::string profile = "[Paths]\nLog = \"" + log.string() + "\"\n";
        // A run with arguments still reads the profile, and this is how it learns the path of the
        // log.
        writeFile(dir / "QUILL.INI", profile);
        ProgramRun run;
        run.workDir = dir.string();
        run.args = {"-L-", "-I-", "-T" + (dir / "data").string(), server.url("/slow"),
                    server.url("/never")};
        run.interruptSignal = signal;
        run.interruptWhen = [&] { return server.requests().size() == 1; };
        const ProgramResult result = runProgram(run);
        // Zero means that the process was not killed by the signal but exited by itself, so 128 +
        // signal (143 for SIGTERM, 129 for SIGHUP) is a code the program chose.
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, 128 + signal) << result.err;
        EXPECT_EQ(server.requests().size(), 1u) << "the batch's next URL is not started";
        const std::string text = readFile(log);
        // Must stop the test on an empty log, because back() on an empty string is undefined.
        ASSERT_FALSE(text.empty());
        // A final newline shows that the last line was written whole.
        EXPECT_EQ(text.back(), '\n');
        EXPECT_NE(text.find("Trying '" + server.url("/slow") + "'..."), std::string::npos) << text;
        EXPECT_EQ(profileText(), profile) << "a run with arguments writes no profile";
    }
}

#ifdef QUILLOMAT_HAS_QT
// With no arguments the run is interactive, so ending it by a signal must write the default
// profile just as a normal end does. The offscreen platform lets Qt start without a display.
TEST_F(EntryTest, ATerminationSignalInAnInteractiveRunWritesTheProfile) {
    ProgramRun run;
    run.workDir = dir.string();
    run.environment = {{"QUILLOMAT_UI", "qt"}, {"QT_QPA_PLATFORM", "offscreen"}};
    run.interruptSignal = SIGTERM;
    // No server takes part, so there is no request to wait for; this flag sets the moment of the
    // signal in place of a predicate.
    run.interruptWhenCaught = true;
    const ProgramResult result = runProgram(run);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.err;
    EXPECT_NE(profileText().find("Flags = x\"16 00 00 00\""), std::string::npos) << profileText();
}
#endif

} // namespace
