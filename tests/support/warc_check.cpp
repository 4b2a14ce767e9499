#include "tests/support/warc_check.h"

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/support/program_run.h"

namespace {

// QUILL_NODE_MODULES in the environment, else the folder test.sh fills.
std::string nodeModules() {
    const char* set = std::getenv("QUILL_NODE_MODULES");
    return set != nullptr && *set != '\0' ? set : QUILL_NODE_MODULES;
}

} // namespace

WarcCheck checkWarc(const std::string& warcPath, const std::string& cdxjPath) {
    WarcCheck check;
    const std::string modules = nodeModules();
    if (!std::filesystem::exists(std::filesystem::path(modules) / "warcio" / "package.json")) {
        check.output = "warcio is not installed in " + modules + " (./test.sh installs it)";
        return check;
    }
    ProgramRun run;
    run.program = "node";
    run.workDir = std::filesystem::path(warcPath).parent_path().string();
    run.args = {std::string(QUILL_SOURCE_DIR) + "/tests/support/warccheck.mjs", warcPath};
    if (!cdxjPath.empty())
        run.args.push_back(cdxjPath);
    run.environment = {{"NODE_PATH", modules}};
    const ProgramResult result = runProgram(run);
    check.output = result.out + result.err;
    const nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
    if (!report.is_object())
        return check;
    check.ran = true;
    check.records = report.value("records", 0);
    check.types = report.value("types", std::map<std::string, int>{});
    check.targets = report.value("targets", std::vector<std::string>{});
    check.problems = report.value("problems", std::vector<std::string>{});
    return check;
}
