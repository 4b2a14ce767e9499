/*
 * Runs real HTTP servers and a proxy as child processes on loopback ports. Each start function
 * stops what ran before, makes a temporary directory for logs and configuration, then tries up to
 * three times to pick a port and launch. launch() returns 0 only once the child itself answers on
 * port_. stop() ends the child and removes the directory, and the destructor calls it, so a server
 * lives no longer than its object.
 */
#include "tests/support/local_servers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/listener.h"

extern char** environ;

namespace {

constexpr int START_ATTEMPTS = 3;
constexpr auto START_TIMEOUT = std::chrono::seconds(15);

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The port is
// free again once the socket closes, so another process may take it before the server does; the
// callers' retries cover that. A result of 0 means failure.
std::uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

bool accepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

} // namespace

LocalServer::~LocalServer() {
    stop();
}

int LocalServer::launch(const char* const* argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads from /dev/null, so it cannot wait on or consume the test's own input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // Standard error joins standard output in the log. This must follow the action that opens
    // descriptor 1, as the actions run in order.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int result =
        posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        // After a failed spawn the value of pid_ is not defined, so it is reset before stop() can
        // act on it.
        pid_ = -1;
        return 1;
    }
    // A steady clock keeps the timeout right even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(port_) && listensOn(pid_, port_)) {
            return 0;
        }
        int status = 0;
        // WNOHANG makes this a mere look at the child. When it has exited, the call also reaps it,
        // so pid_ must be forgotten: the number may soon belong to another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1; // it gave up, for instance because the port was taken meanwhile
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return 1;
}

int LocalServer::startHttpServer(const std::string& directory) {
    stop();
    tempDir_ = makeTempDir("quill-peer-");
    if (tempDir_.empty()) {
        return 1;
    }
    logPath_ = tempDir_ + "/http.server.log";
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        port_ = freePort();
        // The text needs a name of its own, because argv keeps only a pointer into it until
        // launch() returns.
        const std::string port = std::to_string(port_);
        const char* argv[] = {"python3",         "-m",         "http.server",
                              "--bind",          "127.0.0.1",  "--directory",
                              directory.c_str(), port.c_str(), nullptr};
        if (port_ != 0 && launch(argv) == 0) {
            return 0;
        }
    }
    return 1;
}

int LocalServer::startRedirectServer(
    const std::string& directory,
    const std::vector<std::pair<std::string, std::string>>& redirects) {
    stop();
    tempDir_ = makeTempDir("quill-peer-");
    if (tempDir_.empty()) {
        return 1;
    }
    logPath_ = tempDir_ + "/redirect_server.log";
    headsPath_ = tempDir_ + "/heads.log";
    const std::string script = std::string(QUILL_SOURCE_DIR) + "/tests/support/redirect_server.py";
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        port_ = freePort();
        std::vector<std::string> args = {"python3", script, std::to_string(port_), directory,
                                         headsPath_};
        for (const auto& [path, location] : redirects) {
            args.push_back(path + "=" + location);
        }
        // The pointers are collected only after args is complete, since a growing vector may move
        // its strings and leave earlier pointers dangling.
        std::vector<const char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(arg.c_str());
        }
        argv.push_back(nullptr);
        if (port_ != 0 && launch(argv.data()) == 0) {
            return 0;
        }
    }
    return 1;
}

int LocalServer::startProxy(const std::string& user, const std::string& password) {
    return startProxy(ProxyOptions{user, password, {}});
}

int LocalServer::startProxy(const ProxyOptions& options) {
    stop();
    tempDir_ = makeTempDir("quill-peer-");
    if (tempDir_.empty()) {
        return 1;
    }
    logPath_ = tempDir_ + "/tinyproxy.log";
    const std::string config = tempDir_ + "/tinyproxy.conf";
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        port_ = freePort();
        {
            // The inner block closes the file, and so flushes it, before the proxy is started to
            // read it. It is rewritten on each attempt because it contains the port.
            std::ofstream out(config, std::ios::trunc);
            out << "Port " << port_ << "\n"
                << "Listen 127.0.0.1\n"
                << "Timeout 30\n"
                << "MaxClients 20\n"
                << "Allow 127.0.0.1\n"
                << "LogFile \"" << logPath_ << "\"\n"
                << "LogLevel Info\n";
            if (!options.user.empty())
                out << "BasicAuth " << options.user << " " << options.password << "\n";
            for (std::uint16_t connectPort : options.connectPorts)
                out << "ConnectPort " << connectPort << "\n";
            if (!out) {
                return 1;
            }
        }
        // The -d option keeps tinyproxy in the foreground, so pid_ is the listening process
        // itself, which both listensOn and stop() rely on.
        const char* argv[] = {"tinyproxy", "-d", "-c", config.c_str(), nullptr};
        if (port_ != 0 && launch(argv) == 0) {
            return 0;
        }
    }
    return 1;
}

void LocalServer::stop() {
    // The check matters: kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // A signal can interrupt the wait, so it is repeated until the child is reaped; otherwise
        // a zombie would remain.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (!tempDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(tempDir_, ignored);
        // Clearing the name makes a second stop() harmless, as happens when the destructor follows
        // an explicit call.
        tempDir_.clear();
    }
}
