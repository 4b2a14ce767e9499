#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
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

#include "tests/support/files.h"

extern char** environ;

namespace {

constexpr int START_ATTEMPTS = 3;
constexpr auto START_TIMEOUT = std::chrono::seconds(15);

sockaddr_in addressOf(const std::string& host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

std::uint16_t freePort(const std::string& host) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = addressOf(host, 0);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool accepts(const std::string& host, std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address = addressOf(host, port);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// One process, in the foreground, everything it writes kept in `dir`. As root it
// must not drop to an account that cannot read the test's temporary directories.
void writeConfig(const std::string& dir, const std::string& root,
                 const std::vector<std::string>& addresses, std::uint16_t port) {
    std::ofstream conf(dir + "/nginx.conf");
    if (geteuid() == 0)
        conf << "user root;\n";
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
         << "events { worker_connections 512; }\nhttp {\n"
         << "  access_log " << dir << "/access.log;\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf << "  " << kind << "_temp_path " << dir << "/" << kind << ";\n";
    conf << "  types { text/html html htm; text/css css; text/plain txt; image/gif gif;\n"
         << "          image/png png; image/jpeg jpg; application/java-vm class; }\n"
         << "  default_type application/octet-stream;\n"
         << "  server {\n";
    for (const std::string& address : addresses)
        conf << "    listen " << address << ":" << port << ";\n";
    // Without a Host header (HTTP/1.0) redirects name this server.
    conf << "    server_name " << addresses.front() << ";\n"
         << "    root " << root << ";\n    index index.html;\n  }\n}\n";
}

} // namespace

NginxServer::~NginxServer() {
    stop();
}

int NginxServer::start(const std::string& root, const std::vector<std::string>& addresses) {
    stop();
    tempDir_ = makeTempDir("quill-nginx-");
    if (tempDir_.empty() || addresses.empty())
        return 1;
    errorLog_ = tempDir_ + "/error.log";
    std::string conf = tempDir_ + "/nginx.conf";
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        port_ = freePort(addresses.front());
        if (port_ == 0)
            continue;
        writeConfig(tempDir_, root, addresses, port_);
        const char* argv[] = {"nginx",      "-p", tempDir_.c_str(),  "-c",
                              conf.c_str(), "-e", errorLog_.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (tempDir_ + "/output.log").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int spawned = posix_spawnp(&pid_, "nginx", &actions, nullptr,
                                   const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            return 1;
        }
        auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
        while (std::chrono::steady_clock::now() < deadline) {
            bool all = true;
            for (const std::string& address : addresses)
                all = all && accepts(address, port_);
            if (all)
                return 0;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1; // the port was taken meanwhile: try another
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ != -1) {
            stop();
            return 1;
        }
    }
    return 1;
}

void NginxServer::stop() {
    if (pid_ != -1) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (!tempDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(tempDir_, ignored);
        tempDir_.clear();
    }
}
