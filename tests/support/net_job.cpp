/*
 * Gives an HTTP client test a job with its own settings, log and temporary directory, and takes
 * one item through connecting, sending and receiving. job.settings points at the NetJob's own
 * member, and the logs lie in its directory. Reading the messages closes the log, so a test that
 * wants to log more must call openLog again.
 */
#include "tests/support/net_job.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/connection.h"
#include "engine/log.h"
#include "engine/metadata.h"

NetJob::NetJob() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quill-net-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
        dir = pattern;
    }
    settings.logMask = LOG_NORMAL | LOG_INFO | LOG_REPLIES | LOG_DEBUG;
    job.settings = &settings;
    openLog(settings.logMask);
}

NetJob::~NetJob() {
    logClose(job.log);
    freeServerList(settings);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

void NetJob::openLog(std::uint32_t mask) {
    logClose(job.log);
    // The counter gives each log a new file, log1.txt, then log2.txt, so messages returns only
    // lines of the latest.
    logPath_ = path("log" + std::to_string(++logCount_) + ".txt");
    job.log = logOpen(logPath_, 0, mask);
}

std::vector<std::string> NetJob::messages() {
    logClose(job.log);
    // Cleared so that the closed log is not passed to logClose again.
    job.log = nullptr;
    std::ifstream in(logPath_);
    std::vector<std::string> lines;
    std::string line;
    // Each line starts with "dd.mm.yy hh:mm:ss  "; the first line of a log is empty.
    constexpr std::size_t prefix = 19;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            // A line shorter than the prefix is kept whole, since substr throws when its start
            // lies past the end.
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

int fetchItem(NetJob& net, const UrlParts& parts, const std::string& url, ReplyInfo& reply) {
    // Comes first because the request below carries reply.lastModified.
    readHttpMetadata(reply);
    if (openConnection(&net.job, parts) != 0) {
        return 1;
    }
    if (sendRequest(&net.job, parts, reply.lastModified, url.c_str()) != 0) {
        return 1;
    }
    const int result = receiveReply(connectionSource(net.job.connection), &net.job, reply);
    connectionClose(net.job.connection);
    if (result == 0 && reply.status == 200) {
        writeHttpMetadata(reply);
    }
    return result;
}

bool fileExists(const std::string& path) {
    struct stat status {};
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
        // Appending by count keeps null bytes in the output.
        const std::size_t count = std::fread(block, 1, sizeof block, pipe);
        if (count == 0) {
            break;
        }
        output.append(block, count);
    }
    pclose(pipe);
    return output;
}
