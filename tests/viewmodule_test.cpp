// The Qt view is a module that only a shown window loads.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/scripted_server.h"

namespace {

// The program's mappings while its first job waits for the server's reply.
std::string mapsDuringJob(const std::vector<std::pair<std::string, std::string>>& environment) {
    ScriptedServer server;
    EXPECT_EQ(server.start(), 0);
    // Only the headers are sent and the connection then stalls, so the job is still receiving when
    // the mappings are read.
    server.add(ScriptedConnection{.reply = "HTTP/1.0 200 OK\r\n\r\n", .end = ScriptEnd::Stall});
    std::string dir = makeTempDir("viewmodule");
    int pid = 0;
    std::string maps;
    ProgramRun run;
    run.workDir = dir;
    run.args = {"-La", server.url("/held")};
    run.environment = environment;
    run.pid = &pid;
    // The maps file exists only while the process lives, so it is read here, once the first
    // request proves that a job is running, and not after runProgram returns.
    run.interruptWhen = [&] {
        if (server.requests().empty())
            return false;
        maps = readFile("/proc/" + std::to_string(pid) + "/maps");
        return true;
    };
    runProgram(run);
    server.stop();
    removeTree(dir);
    return maps;
}

TEST(ViewModule, AConsoleBatchMapsNoQtAndAWindowLoadsTheModule) {
    std::string console = mapsDuringJob({{"QUILLOMAT_UI", ""}});
    // Empty text would let both searches below pass without proving anything.
    ASSERT_FALSE(console.empty());
    EXPECT_EQ(console.find("libQt6"), std::string::npos) << console;
    EXPECT_EQ(console.find("libquillomat-qt"), std::string::npos);

    // The console half is already checked at this point, so a build without the module skips only
    // the window half.
    if (!std::filesystem::exists(std::filesystem::path(QUILLOMAT_BIN).parent_path() /
                                 "libquillomat-qt.so"))
        GTEST_SKIP() << "built without the Qt view";
    std::string window = mapsDuringJob({{"QUILLOMAT_UI", "qt"}, {"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_NE(window.find("libquillomat-qt.so"), std::string::npos) << window;
    EXPECT_NE(window.find("libQt6Widgets"), std::string::npos);
}

} // namespace
