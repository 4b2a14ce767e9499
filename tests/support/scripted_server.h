// A scripted HTTP peer on 127.0.0.1 for the tests: each accepted connection
// plays the next entry of a queue of canned replies, byte for byte, and every
// request it receives is recorded as it arrived. Connections are served at
// the same time, each by a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// How a scripted connection ends once its reply bytes have been sent.
enum class ScriptEnd {
    Close, // orderly close: the client sees the end of the data
    Reset, // SO_LINGER 0: the client sees a connection reset
    Stall, // send nothing more until the client closes or the server stops
};

struct ScriptedConnection {
    std::string reply;                        // sent after the request's empty line has been read
    std::size_t cutAfter = std::string::npos; // send only this many bytes of `reply`
    ScriptEnd end = ScriptEnd::Close;
    // false: act at once after accepting, before any request byte is read
    bool readRequest = true;
    // A persistent connection: the replies to the second and later requests,
    // each sent once its request has come; `end` follows the last one.
    std::vector<std::string> more = {};
    // Not zero: `reply` goes a byte at a time, with this pause before each.
    std::chrono::milliseconds drip{0};
};

class ScriptedServer {
  public:
    ScriptedServer() = default;
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    ~ScriptedServer();

    // Binds a free port on 127.0.0.1 and starts serving; 0 for success.
    int start();
    void stop();
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "/") const;

    // Queues the script of the next connection; may be called while serving.
    // A connection accepted with an empty queue is closed after its request.
    void add(const ScriptedConnection& connection);
    // Shorthand: a whole reply, then an orderly close.
    void addReply(const std::string& reply);
    // The script of the connection whose first request asks for `path` (the
    // request line's target), for clients that connect in no fixed order.
    // While any is queued, every connection reads its request first; one for
    // another path takes the next script of the queue.
    void addFor(const std::string& path, const ScriptedConnection& connection);

    // Every request received so far, in order, byte for byte up to and
    // including the empty line (or what came before the peer closed).
    std::vector<std::string> requests() const;
    // Blocks until `count` connections have been accepted, at most `seconds`;
    // true when they have.
    bool waitForConnections(std::size_t count, int seconds = 10) const;
    // Blocks until `count` requests have been recorded, at most `seconds`.
    bool waitForRequests(std::size_t count, int seconds = 10) const;
    std::size_t connectionsAccepted() const;
    // When each connection was accepted, in order.
    std::vector<std::chrono::steady_clock::time_point> acceptTimes() const;

  private:
    void serve();
    // Chooses the connection's script and plays it.
    void serveClient(int client);
    void play(int client, const ScriptedConnection& script);
    // Reads and records one request: its bytes, empty when the peer closed
    // before any (recorded as an empty request only with `recordNone`).
    std::string receiveRequest(int client, bool recordNone);
    // Sends `count` bytes of `data`; false when the peer is gone or the server stops.
    bool sendBytes(int client, const char* data, std::size_t count);
    bool dripBytes(int client, const char* data, std::size_t count,
                   std::chrono::milliseconds pause);
    // Waits until `fd` is readable or the server is stopping; false on stop.
    bool waitReadable(int fd) const;
    // Waits for `events` on `fd` or the server's stop; false on stop.
    bool waitFor(int fd, short events) const;

    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<ScriptedConnection> script_;
    std::vector<std::pair<std::string, ScriptedConnection>> byPath_;
    std::vector<std::thread> clients_;
    std::vector<std::string> requests_;
    std::size_t accepted_ = 0;
    std::vector<std::chrono::steady_clock::time_point> acceptedAt_;
};

// The target of a request's first line, such as "/d/index.html".
std::string requestTarget(const std::string& request);
