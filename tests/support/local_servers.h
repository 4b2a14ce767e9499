// Real HTTP peers for the tests, each started on a free port of 127.0.0.1
// with its own temporary files: python3's http.server over a directory, and
// tinyproxy with Basic authentication. Stopping (or destroying) kills them.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct ProxyOptions {
    std::string user; // empty: no Basic authentication
    std::string password;
    std::vector<std::uint16_t> connectPorts; // CONNECT only to these; empty: to any
};

class LocalServer {
  public:
    LocalServer() = default;
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    ~LocalServer();

    // Serves `directory`; 0 once the server accepts connections.
    int startHttpServer(const std::string& directory);
    // The same, with each path of `redirects` answered 302 with its Location
    // as given (tests/support/redirect_server.py); the heads of the requests
    // it got are in headsPath().
    int startRedirectServer(const std::string& directory,
                            const std::vector<std::pair<std::string, std::string>>& redirects);
    // A proxy that wants Proxy-Authorization for `user` and `password`; 0 once it accepts.
    int startProxy(const std::string& user, const std::string& password);
    int startProxy(const ProxyOptions& options);
    void stop();

    std::uint16_t port() const { return port_; }
    // The server's own log file (the proxy's log, the http.server's output).
    const std::string& logPath() const { return logPath_; }
    const std::string& headsPath() const { return headsPath_; }

  private:
    int launch(const char* const* argv);

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::string tempDir_;
    std::string logPath_;
    std::string headsPath_;
};
