/*
 * Plays canned HTTP replies over loopback sockets, with one thread accepting and one more for each
 * accepted connection. Those threads share the queued scripts, the recorded requests and the
 * accept counters with the test under mutex_, and changed_ wakes a test that waits for a count.
 * Socket waits also poll the read end of a pipe, so the single byte written by stop() ends them. A
 * connection goes from serve() to serveClient(), which picks its script, and on to play(), which
 * sends it.
 */
#include "tests/support/scripted_server.h"

#include <algorithm>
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
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        stop();
        return 1;
    }
    port_ = ntohs(address.sin_port);
    // Started last, since serve() uses the listener and the pipe without a lock.
    thread_ = std::thread(&ScriptedServer::serve, this);
    return 0;
}

void ScriptedServer::stop() {
    // Not joinable after a failed start or an earlier stop; then only descriptors still open are
    // closed.
    if (thread_.joinable()) {
        char wake = 1;
        // Nobody reads this byte, so the pipe stays readable and every thread's poll sees it, not
        // just the first to wake.
        ssize_t written = write(wakeWrite_, &wake, 1);
        (void)written;
        thread_.join();
    }
    // The accepting thread is gone: nobody adds to the list any more.
    for (std::thread& client : clients_) {
        client.join();
    }
    clients_.clear();
    // Closed only after the joins, because the threads poll wakeRead_ until they finish. The -1
    // keeps a later call from closing a reused descriptor number.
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

void ScriptedServer::addFor(const std::string& path, const ScriptedConnection& connection) {
    std::lock_guard lock(mutex_);
    byPath_.emplace_back(path, connection);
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
    // Returns the predicate's value at the timeout, so false means too few connections; a count
    // already reached returns at once.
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
        // The pipe is checked even when `fd` is ready too, so a stop wins over pending data. A
        // hangup or error on `fd` also counts as ready, and the caller's next recv or send then
        // reports it.
        return ready > 0 && fds[1].revents == 0;
    }
}

void ScriptedServer::serve() {
    while (waitReadable(listener_)) {
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            ++accepted_;
            acceptedAt_.push_back(std::chrono::steady_clock::now());
        }
        changed_.notify_all();
        // clients_ needs no lock: only this thread adds to it, and stop() touches it after joining
        // this thread. Finished threads stay in the list until then.
        clients_.emplace_back([this, client] {
            serveClient(client);
            close(client);
        });
    }
}

void ScriptedServer::serveClient(int client) {
    ScriptedConnection script;
    bool byPath = false;
    {
        std::lock_guard lock(mutex_);
        byPath = !byPath_.empty();
        // Without path scripts the entry is taken before any byte is read, so that one with
        // readRequest false can act at once.
        if (!byPath && !script_.empty()) {
            script = script_.front();
            script_.pop_front();
        }
    }
    if (byPath) {
        // Runs before the lock is taken: receiveRequest() locks mutex_ itself, and the wait for
        // the client would hold up every other connection.
        const std::string path = requestTarget(receiveRequest(client, true));
        std::lock_guard lock(mutex_);
        // The first entry for the path wins and is erased below, so two scripts for the same path
        // serve two connections in the order they were added.
        auto chosen = std::find_if(byPath_.begin(), byPath_.end(),
                                   [&](const auto& entry) { return entry.first == path; });
        if (chosen != byPath_.end()) {
            script = chosen->second;
            byPath_.erase(chosen);
        } else if (!script_.empty()) {
            script = script_.front();
            script_.pop_front();
        }
        // The request has been consumed above; without this play() would wait for a second one
        // before replying.
        script.readRequest = false;
    }
    play(client, script);
}

std::string ScriptedServer::receiveRequest(int client, bool recordNone) {
    std::string request;
    char byte;
    // Reads single bytes so that nothing after the empty line is taken: on a persistent connection
    // the next request stays in the socket. "GET / HTTP/1.1" with its line end and the empty line
    // takes 18 reads.
    while (request.find("\r\n\r\n") == std::string::npos &&
           request.find("\n\n") == std::string::npos && waitReadable(client) &&
           recv(client, &byte, 1, 0) == 1) {
        request += byte;
    }
    // A client that closes a persistent connection between requests must not add to the count
    // waitForRequests() looks at. A request cut off midway is still recorded.
    if (request.empty() && !recordNone) {
        return request;
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    changed_.notify_all();
    return request;
}

bool ScriptedServer::sendBytes(int client, const char* data, std::size_t count) {
    std::size_t sent = 0;
    // A client that reads nothing must not keep stop() waiting.
    while (sent < count && waitFor(client, POLLOUT)) {
        // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end
        // the test process. MSG_DONTWAIT sends what fits and returns, so the loop goes back to the
        // poll that notices a stop.
        ssize_t result = send(client, data + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (result <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(result);
    }
    return sent == count;
}

bool ScriptedServer::dripBytes(int client, const char* data, std::size_t count,
                               std::chrono::milliseconds pause) {
    for (std::size_t i = 0; i < count; ++i) {
        pollfd wake{wakeRead_, POLLIN, 0};
        // The poll on the pipe is the pause itself: 0 means the time ran out undisturbed, while a
        // stop ends it early.
        if (poll(&wake, 1, static_cast<int>(pause.count())) != 0 || !sendBytes(client, data + i, 1))
            return false;
    }
    return true;
}

void ScriptedServer::play(int client, const ScriptedConnection& script) {
    if (script.readRequest) {
        receiveRequest(client, true);
    }
    // The default cutAfter is the largest size_t, so the whole reply goes out; a cutAfter of 10 on
    // a 200-byte reply sends 10. Replies in `more` are not cut.
    const std::size_t count = std::min(script.cutAfter, script.reply.size());
    if (!(script.drip.count() > 0 ? dripBytes(client, script.reply.data(), count, script.drip)
                                  : sendBytes(client, script.reply.data(), count))) {
        return;
    }
    for (const std::string& reply : script.more) {
        if (receiveRequest(client, false).empty() ||
            !sendBytes(client, reply.data(), reply.size())) {
            return;
        }
    }
    if (script.end == ScriptEnd::Reset) {
        // Only arms the reset: it goes out when the connection's thread closes the socket after
        // this return.
        linger hardClose{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &hardClose, sizeof hardClose);
        return;
    }
    if (script.end == ScriptEnd::Stall) {
        // Wait for the client to give up: anything it sends now is ignored.
        char sink[256];
        // Ends when recv reports the client's close or an error, or when the server stops.
        while (waitReadable(client) && recv(client, sink, sizeof sink, 0) > 0) {
        }
        return;
    }
    shutdown(client, SHUT_WR);
}

std::string requestTarget(const std::string& request) {
    // For "GET /a HTTP/1.1" start is 4 and the next space is at 6, giving "/a". Without any space
    // npos + 1 wraps to 0 and the whole text comes back, so an empty request gives an empty
    // target.
    const std::size_t start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}
