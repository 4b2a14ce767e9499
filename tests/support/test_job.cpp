/*
 * Sets up a job with its own settings, temporary directory and log, and removes them again when
 * the test object goes. The job and its fetch part both point at the same settings and log, so
 * each change of log updates the two together. Reading the messages closes the log, and openLog()
 * has to come before anything more is to be logged. The remaining helpers build split URLs, look
 * for files and run commands.
 */
#include "tests/support/test_job.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/log.h"

TestJob::TestJob() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quill-net-XXXXXX";
    // mkdtemp writes the final name over the X's in place; when it fails, dir stays empty.
    if (mkdtemp(pattern.data()) != nullptr) {
        dir = pattern;
    }
    // Stored files lie below the data directory, as a job's always do.
    settings.dataPath = dir;
    settings.logMask = LOG_NORMAL | LOG_INFO | LOG_REPLIES | LOG_DEBUG;
    job.settings = &settings;
    job.fetch.settings = &settings;
    openLog(settings.logMask);
}

TestJob::~TestJob() {
    logClose(job.log);
    freeServerList(settings);
    std::error_code ignored;
    // The error_code overload reports a failure instead of throwing, which in a destructor would
    // end the process.
    std::filesystem::remove_all(dir, ignored);
}

void TestJob::openLog(std::uint32_t mask) {
    logClose(job.log);
    // The counter gives each log a fresh file, log1.txt, then log2.txt, so messages() reads only
    // the latest log's lines.
    logPath_ = path("log" + std::to_string(++logCount_) + ".txt");
    job.log = logOpen(logPath_, nullptr, mask);
    job.fetch.log = job.log;
}

std::vector<std::string> TestJob::messages() {
    logClose(job.log);
    // Both pointers are cleared so that neither the destructor nor openLog() closes this log a
    // second time.
    job.log = nullptr;
    job.fetch.log = nullptr;
    std::ifstream in(logPath_);
    std::vector<std::string> lines;
    std::string line;
    // Each line starts with "dd.mm.yy hh:mm:ss  "; the first line of a log is empty.
    constexpr std::size_t prefix = 19;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            lines.push_back(line.size() >= prefix ? line.substr(prefix) : line);
        }
    }
    return lines;
}

LocalUrl::LocalUrl(std::uint16_t port, const char* uri, const char* host) {
    parts.buffer = std::string("http") + '\0' + host + '\0' + (uri != nullptr ? uri : "");
    parts.scheme = parts.buffer.c_str();
    parts.host = parts.buffer.c_str() + 5;
    parts.port = port;
    parts.uri = uri != nullptr ? parts.host + std::strlen(host) + 1 : nullptr;
}

bool fileExists(const std::string& path) {
    struct stat status {};
    // True for directories as well; stat follows links, so a dangling link counts as missing.
    return stat(path.c_str(), &status) == 0;
}

std::string commandOutput(const std::string& command) {
    std::string output;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char block[4096];
    for (;;) {
        const std::size_t count = std::fread(block, 1, sizeof block, pipe);
        if (count == 0) {
            break;
        }
        output.append(block, count);
    }
    pclose(pipe);
    return output;
}
