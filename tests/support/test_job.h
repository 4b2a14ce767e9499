// A Job for the tests of the HTTP client (`job.fetch`) and of the crawl: its own
// settings, a temporary directory, and a log file whose messages the test reads
// back, per level.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "core/url.h"
#include "crawl/job.h"

struct TestJob {
    TestJob();
    ~TestJob();
    TestJob(const TestJob&) = delete;
    TestJob& operator=(const TestJob&) = delete;

    // Starts a new log with `mask`, dropping the old one.
    void openLog(std::uint32_t mask);
    // The messages logged since openLog, without their time prefix; closes the log.
    std::vector<std::string> messages();
    std::string path(const std::string& name) const { return dir + "/" + name; }

    Settings settings{};
    Job job{};
    std::string dir;

  private:
    std::string logPath_;
    int logCount_ = 0;
};

// "http://<host>:<port>/<uri>" split as parseUrl would. Not copyable: the
// parts point into their own buffer.
struct LocalUrl {
    explicit LocalUrl(std::uint16_t port, const char* uri = nullptr,
                      const char* host = "127.0.0.1");
    LocalUrl(const LocalUrl&) = delete;
    LocalUrl& operator=(const LocalUrl&) = delete;
    UrlParts parts{};
};

bool fileExists(const std::string& path);
// Output of a command, such as getfattr.
std::string commandOutput(const std::string& command);
