// A TLS server of the test's own on 127.0.0.1 for one connection, with the
// good certificate of the test material, for what nginx will not do.
#pragma once

#include <cstdint>
#include <thread>

enum class TlsPeerAct {
    // After the handshake: "cut short", then a close without close_notify.
    CutShort,
    // Says nothing until the client has gone.
    Silent,
    // After the request: the start of a 200 reply, then a record no key has
    // sealed (as a broken middlebox would send), then waits for the client to go.
    CorruptRecord,
};

class OwnTlsPeer {
  public:
    explicit OwnTlsPeer(TlsPeerAct act);
    ~OwnTlsPeer();
    OwnTlsPeer(const OwnTlsPeer&) = delete;
    OwnTlsPeer& operator=(const OwnTlsPeer&) = delete;
    std::uint16_t port() const { return port_; }

  private:
    void serve(TlsPeerAct act);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};
