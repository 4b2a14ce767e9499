// Link conversion of a stored tree: the documentation of python3-doc (or any
// tree of HTML pages given), copied as if a job had stored it from one
// server, converted the way a job converts at its end.
//
//     convert_bench [TREE [PAGES]]    defaults: /usr/share/doc/python3/html 600
//
// Prints the pages, their size, and the seconds of the first conversion (each
// page rewritten, its original kept) and of a second one (nothing to write).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/settings.h"
#include "crawl/convertwalk.h"
#include "crawl/job.h"
#include "engine/log.h"

namespace fs = std::filesystem;

namespace {

double secondsOf(Job& job) {
    const auto start = std::chrono::steady_clock::now();
    convertStoredPages(&job);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const fs::path tree = argc > 1 ? argv[1] : "/usr/share/doc/python3/html";
    const std::size_t wanted = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 600;
    const fs::path data = fs::temp_directory_path() / ("convert-bench-" + std::to_string(getpid()));
    Settings settings;
    settings.dataPath = data.string();
    settings.web.convert = CONVERT_PORTABLE_NAMES;
    Job job{};
    job.settings = &settings;
    job.names = settings.web.convert;
    job.log = logOpen(std::nullopt, 0, LOG_NORMAL);
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (job.pagesToConvert.size() >= wanted)
            break;
        const fs::path relative = entry.path().lexically_relative(tree);
        const fs::path stored = data / "127.0.0.1" / relative;
        if (entry.is_directory()) {
            fs::create_directories(stored);
            continue;
        }
        fs::create_directories(stored.parent_path());
        fs::copy_file(entry.path(), stored);
        const std::string name = relative.string();
        if (name.ends_with(".html") || name.ends_with(".css")) {
            job.pagesToConvert.push_back(
                {"http://127.0.0.1/" + name, stored.string(), name.ends_with(".html"), false});
            bytes += fs::file_size(stored);
        }
    }
    const double first = secondsOf(job);
    const double second = secondsOf(job);
    std::printf("%zu pages and style sheets, %.1f MB\n", job.pagesToConvert.size(),
                static_cast<double>(bytes) / 1e6);
    std::printf("first conversion %.3f s, again %.3f s\n", first, second);
    logClose(job.log);
    fs::remove_all(data);
    return 0;
}
