/*
 * Runs nginx as a child process on a port found free a moment before. start() writes a
 * configuration into a fresh temporary directory, spawns nginx on it and polls until all addresses
 * accept; if nginx exits before that, it tries again with a newly picked port. The process id and
 * the directory are the state that start() and stop() share: stop() ends the one and removes the
 * other, and start() begins with it, so one object can be started repeatedly.
 */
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
#include "tests/support/listener.h"

extern char** environ;

namespace {

constexpr int START_ATTEMPTS = 3;
constexpr auto START_TIMEOUT = std::chrono::seconds(15);

// "127.0.0.1" or "[::1]" with `port`.
sockaddr_storage addressOf(const std::string& host, std::uint16_t port, socklen_t& length) {
    sockaddr_storage address{};
    if (host.size() > 2 && host.front() == '[') {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        // Drops the brackets: "[::1]" has 5 characters, and substr(1, 3) leaves "::1", the form
        // inet_pton reads.
        inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr);
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &v4->sin_addr);
        length = sizeof *v4;
    }
    return address;
}

std::uint16_t freePort(const std::string& host) {
    socklen_t length = 0;
    sockaddr_storage address = addressOf(host, 0, length);
    int fd = socket(address.ss_family, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    // Stays 0 when bind or getsockname fails. Once the socket is closed another process may take
    // the port before nginx binds it, which is why start() makes several attempts.
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.ss_family == AF_INET6
                         ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    close(fd);
    return port;
}

bool accepts(const std::string& host, std::uint16_t port) {
    socklen_t length = 0;
    sockaddr_storage address = addressOf(host, port, length);
    int fd = socket(address.ss_family, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // Success shows only that some process listens there, so start() also asks listensOn.
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    close(fd);
    return connected;
}

// One process, in the foreground, everything it writes kept in `dir`. As root it
// must not drop to an account that cannot read the test's temporary directories.
void writeServer(std::ofstream& conf, const std::string& root,
                 const std::vector<std::string>& addresses, std::uint16_t port,
                 const std::string& name, const NginxTlsSite* site, const std::string& charset) {
    conf << "  server {\n";
    // Port 8080 on "[::1]" with a TLS site gives "listen [::1]:8080 ssl;".
    for (const std::string& address : addresses)
        conf << "    listen " << address << ":" << port << (site != nullptr ? " ssl" : "") << ";\n";
    if (site != nullptr)
        conf << "    ssl_certificate " << site->certificate << ";\n"
             << "    ssl_certificate_key " << site->key << ";\n";
    conf << "    server_name " << name << ";\n";
    if (!charset.empty())
        conf << "    charset " << charset << ";\n";
    conf << "    root " << root << ";\n    index index.html;\n  }\n";
}

void writeConfig(const std::string& dir, const std::string& root,
                 const std::vector<std::string>& addresses, std::uint16_t port, const NginxTls* tls,
                 const NginxOptions& options) {
    // Truncates the file of an earlier attempt. The stream closes on return, so the text is
    // complete before nginx is spawned.
    std::ofstream conf(dir + "/nginx.conf");
    if (geteuid() == 0)
        conf << "user root;\n";
    // With neither a daemon nor a master process, the spawned process itself serves, so pid_ is
    // the one to watch, signal and wait for.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
         << "events { worker_connections 512; }\nhttp {\n"
         << "  log_format headers '$request \"$http_host\" \"$http_authorization\" "
         << "\"$http_proxy_authorization\" \"$http_accept_encoding\" "
         << "\"$sent_http_content_encoding\"';\n"
         << "  access_log " << dir << "/access.log headers;\n";
    // Moved into the directory because nginx's built-in places for them may not be writable for
    // the test's user.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf << "  " << kind << "_temp_path " << dir << "/" << kind << ";\n";
    conf << "  types { text/html html htm; text/css css; text/plain txt; image/gif gif;\n"
         << "          image/png png; image/jpeg jpg; application/java-vm class; }\n"
         << "  default_type application/octet-stream;\n";
    if (!options.limitRate.empty())
        conf << "  limit_rate " << options.limitRate << ";\n";
    // text/html is always among the gzip types.
    if (options.gzip)
        conf << "  gzip on;\n  gzip_types text/css;\n";
    if (tls == nullptr) {
        // Without a Host header (HTTP/1.0) redirects name this server.
        writeServer(conf, root, addresses, port, addresses.front(), nullptr, options.charset);
        // These follow the main server, since nginx uses the first block of a port for a Host that
        // matches no name. They are written only without TLS.
        for (const NginxVirtualHost& host : options.virtualHosts)
            writeServer(conf, host.root, addresses, port, host.name, nullptr, options.charset);
    } else {
        // Set at the http level, so that it holds for all the sites below.
        if (!tls->protocols.empty())
            conf << "  ssl_protocols " << tls->protocols << ";\n";
        for (const NginxTlsSite& site : tls->sites)
            writeServer(conf, root, addresses, port, site.name, &site, options.charset);
    }
    conf << "}\n";
}

} // namespace

NginxServer::~NginxServer() {
    stop();
}

int NginxServer::start(const std::string& root, const std::vector<std::string>& addresses,
                       const NginxTls* tls, const NginxOptions& options) {
    stop();
    tempDir_ = makeTempDir("quill-nginx-");
    if (tempDir_.empty() || addresses.empty() || (tls != nullptr && tls->sites.empty()))
        return 1;
    errorLog_ = tempDir_ + "/error.log";
    std::string conf = tempDir_ + "/nginx.conf";
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        port_ = freePort(addresses.front());
        if (port_ == 0)
            continue;
        writeConfig(tempDir_, root, addresses, port_, tls, options);
        // The -e option names the log that nginx opens before it has read the configuration.
        const char* argv[] = {"nginx",      "-p", tempDir_.c_str(),  "-c",
                              conf.c_str(), "-e", errorLog_.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // O_APPEND keeps the output of earlier attempts. The actions run in order, so standard
        // error is duplicated from the file opened here.
        posix_spawn_file_actions_addopen(&actions, 1, (tempDir_ + "/output.log").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int spawned = posix_spawnp(&pid_, "nginx", &actions, nullptr,
                                   const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            // A failed spawn leaves the id unspecified; -1 keeps stop() from signalling it.
            pid_ = -1;
            return 1;
        }
        auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
        while (std::chrono::steady_clock::now() < deadline) {
            bool all = true;
            // One address that refuses is enough for another round: nginx may still be starting,
            // or have exited, which waitpid tells below.
            for (const std::string& address : addresses)
                all = all && accepts(address, port_);
            if (all && listensOn(pid_, port_))
                return 0;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child is already reaped, so its id must not reach kill or waitpid in stop().
                pid_ = -1; // the port was taken meanwhile: try another
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Still running at the deadline, so no other port is tried. stop() removes the logs too;
        // when all attempts ended by an exit of nginx, they stay until the next stop().
        if (pid_ != -1) {
            stop();
            return 1;
        }
    }
    return 1;
}

std::string NginxServer::accessLog() const {
    return tempDir_.empty() ? std::string() : readFile(tempDir_ + "/access.log");
}

void NginxServer::stop() {
    if (pid_ != -1) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waits for the exit, so that nginx writes nothing into the directory while it is being
        // removed.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (!tempDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(tempDir_, ignored);
        // Makes a second stop() do nothing and accessLog() return an empty string. port_ and
        // errorLog_ keep their old values.
        tempDir_.clear();
    }
}
