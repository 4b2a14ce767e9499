// A Job for the HTTP client tests: its own settings, a temporary directory,
// and a log file whose messages the test reads back, per level.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "engine/job.h"
#include "engine/reply.h"
#include "engine/url.h"

struct NetJob {
    NetJob();
    ~NetJob();
    NetJob(const NetJob&) = delete;
    NetJob& operator=(const NetJob&) = delete;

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

// One item as the worker handles it, without the worker: read the stored date,
// connect, send, receive, close, and for a 200 reply write the dates.
// 0 when the reply was read.
int fetchItem(NetJob& net, const UrlParts& parts, const std::string& url, ReplyInfo& reply);

bool fileExists(const std::string& path);
// Output of a command, such as getfattr.
std::string commandOutput(const std::string& command);
