// Link conversion of a stored tree: the documentation of python3-doc (or any
// tree of HTML pages given), copied as if a job had stored it from one
// server, converted the way a job converts at its end.
//
//     convert_bench [TREE [PAGES]]    defaults: /usr/share/doc/python3/html 600
//     convert_bench --page MB LINKS   one generated page of MB megabytes
//
// Prints the pages, their size, and the seconds of the first conversion (each
// page rewritten, its original kept) and of a second one (nothing to write).
// With --page, one page of LINKS links (half of them to 1000 stored pages,
// half each to an item of its own that is not stored) is converted once, and
// the process's peak resident memory is printed beside the page's size: the
// page is written in pieces, so the peak is the conversion's.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/settings.h"
#include "crawl/convertwalk.h"
#include "crawl/job.h"
#include "engine/log.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t STORED_PAGES = 1000;

double secondsOf(Job& job) {
    const auto start = std::chrono::steady_clock::now();
    convertStoredPages(&job);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;
}

// The stored tree of a generated page: `bytes` long, `links` links, padded
// with text between them.
std::uintmax_t writePage(const fs::path& site, std::size_t bytes, std::size_t links) {
    for (std::size_t i = 0; i < STORED_PAGES; ++i) {
        fs::create_directories(site / "p");
        std::FILE* file = std::fopen((site / "p" / (std::to_string(i) + ".html")).c_str(), "w");
        std::fputs("<p>stored</p>\n", file);
        std::fclose(file);
    }
    std::FILE* file = std::fopen((site / "big.html").c_str(), "w");
    std::fputs("<!DOCTYPE html><html><head><title>links</title></head><body>\n", file);
    const std::size_t average = 27;
    const std::size_t pad = bytes / links > average ? bytes / links - average : 0;
    const std::string text(pad, 'x');
    std::string piece;
    for (std::size_t i = 0; i < links; ++i) {
        piece = i % 2 == 0 ? "<a href=\"p/" + std::to_string(i / 2 % STORED_PAGES) + ".html\">"
                           : "<a href=\"q/" + std::to_string(i) + ".html\">";
        piece += text;
        piece += "</a>\n";
        std::fwrite(piece.data(), 1, piece.size(), file);
    }
    std::fputs("</body></html>\n", file);
    std::fclose(file);
    return fs::file_size(site / "big.html");
}

int generatedPage(Job& job, const fs::path& data, std::size_t megabytes, std::size_t links) {
    const fs::path site = data / "127.0.0.1";
    fs::create_directories(site);
    const std::uintmax_t bytes = writePage(site, megabytes * 1000000, links);
    job.pagesToConvert.push_back(
        {"http://127.0.0.1/big.html", (site / "big.html").string(), true, false, "text/html"});
    const double before = peakMegabytes();
    const double seconds = secondsOf(job);
    const double peak = peakMegabytes();
    std::printf("one page of %.1f MB with %zu links converted in %.2f s\n",
                static_cast<double>(bytes) / 1e6, links, seconds);
    std::printf("peak RSS %.1f MB (%.1f MB before conversion): %.2f times the page\n", peak, before,
                peak / (static_cast<double>(bytes) / 1e6));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool generated = argc > 1 && std::strcmp(argv[1], "--page") == 0;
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
    if (generated) {
        const std::size_t links = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1000000;
        const int status = generatedPage(job, data, wanted, links == 0 ? 1 : links);
        logClose(job.log);
        fs::remove_all(data);
        return status;
    }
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
                {"http://127.0.0.1/" + name, stored.string(), name.ends_with(".html"), false, {}});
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
