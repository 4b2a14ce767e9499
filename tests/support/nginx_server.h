// nginx serving a directory on a free port of one or more loopback addresses,
// with its own configuration and temporary files. Stopping (or destroying) ends it.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// TLS on the server's port: one server block per site, told apart by SNI; the
// first site also answers connections that name no server (address literals).
struct NginxTlsSite {
    std::string name;
    std::string certificate; // PEM files
    std::string key;
};
struct NginxTls {
    std::vector<NginxTlsSite> sites;
    std::string protocols; // such as "TLSv1.2"; empty: nginx's default
};

// A name-based site on the same port as the main one, with a root of its own.
struct NginxVirtualHost {
    std::string name;
    std::string root;
};
struct NginxOptions {
    std::vector<NginxVirtualHost> virtualHosts;
    std::string charset;   // such as "utf-8": text types name it in Content-Type
    std::string limitRate; // such as "64k": bytes per second of each reply
    bool gzip = false;     // HTML and CSS replies gzip-coded for clients that accept it
};

class NginxServer {
  public:
    NginxServer() = default;
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;
    ~NginxServer();

    // Serves `root` on the same port of every address ("127.0.0.1", "[::1]"),
    // over TLS when `tls` is given; 0 once it accepts on all of them.
    int start(const std::string& root, const std::vector<std::string>& addresses = {"127.0.0.1"},
              const NginxTls* tls = nullptr, const NginxOptions& options = {});
    void stop();

    std::uint16_t port() const { return port_; }
    const std::string& errorLogPath() const { return errorLog_; }
    // One line per request: the request line, then the Host, Authorization,
    // Proxy-Authorization and Accept-Encoding headers as received, and the
    // reply's Content-Encoding ("-" when absent), each in quotes.
    std::string accessLog() const;

  private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::string tempDir_;
    std::string errorLog_;
};
