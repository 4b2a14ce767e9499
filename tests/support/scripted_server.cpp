#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ScriptedServer::~ScriptedServer() {
    stop();
}

int ScriptedServer::start() {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return 1;
    }
    wakeRead_ = pipeEnds[0];
    wakeWrite_ = pipeEnds[1];
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        stop();
        return 1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        stop();
        return 1;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread(&ScriptedServer::serve, this);
    return 0;
}

void ScriptedServer::stop() {
    if (thread_.joinable()) {
        char wake = 1;
        ssize_t written = write(wakeWrite_, &wake, 1);
        (void)written;
        thread_.join();
    }
    for (int* fd : {&listener_, &wakeRead_, &wakeWrite_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

std::string ScriptedServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ScriptedServer::add(const ScriptedConnection& connection) {
    std::lock_guard lock(mutex_);
    script_.push_back(connection);
}

void ScriptedServer::addReply(const std::string& reply) {
    ScriptedConnection connection;
    connection.reply = reply;
    add(connection);
}

std::vector<std::string> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool ScriptedServer::waitForConnections(std::size_t count, int seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return accepted_ >= count; });
}

bool ScriptedServer::waitForRequests(std::size_t count, int seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return requests_.size() >= count; });
}

std::size_t ScriptedServer::connectionsAccepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

std::vector<std::chrono::steady_clock::time_point> ScriptedServer::acceptTimes() const {
    std::lock_guard lock(mutex_);
    return acceptedAt_;
}

bool ScriptedServer::waitReadable(int fd) const {
    return waitFor(fd, POLLIN);
}

bool ScriptedServer::waitFor(int fd, short events) const {
    pollfd fds[2] = {{fd, events, 0}, {wakeRead_, POLLIN, 0}};
    for (;;) {
        int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0 && fds[1].revents == 0;
    }
}

void ScriptedServer::serve() {
    while (waitReadable(listener_)) {
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        ScriptedConnection script;
        {
            std::lock_guard lock(mutex_);
            ++accepted_;
            acceptedAt_.push_back(std::chrono::steady_clock::now());
            if (!script_.empty()) {
                script = script_.front();
                script_.pop_front();
            }
        }
        changed_.notify_all();
        play(client, script);
        close(client);
    }
}

void ScriptedServer::play(int client, const ScriptedConnection& script) {
    if (script.readRequest) {
        std::string request;
        char byte;
        while (request.find("\r\n\r\n") == std::string::npos &&
               request.find("\n\n") == std::string::npos && waitReadable(client) &&
               recv(client, &byte, 1, 0) == 1) {
            request += byte;
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        changed_.notify_all();
    }
    std::size_t count = std::min(script.cutAfter, script.reply.size());
    std::size_t sent = 0;
    // A client that reads nothing must not keep stop() waiting.
    while (sent < count && waitFor(client, POLLOUT)) {
        ssize_t result =
            send(client, script.reply.data() + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (result <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(result);
    }
    if (script.end == ScriptEnd::Reset) {
        linger hardClose{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &hardClose, sizeof hardClose);
        return;
    }
    if (script.end == ScriptEnd::Stall) {
        // Wait for the client to give up: anything it sends now is ignored.
        char sink[256];
        while (waitReadable(client) && recv(client, sink, sizeof sink, 0) > 0) {
        }
        return;
    }
    shutdown(client, SHUT_WR);
}
