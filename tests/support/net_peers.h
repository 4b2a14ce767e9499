// Small socket peers for the transport tests, and a Stop that a test can fire.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "net/resolve.h"
#include "net/wait.h"

// A listening socket on `host` ("127.0.0.1", "::1") at a free or given port
// that never accepts. With `blackHole` its backlog is full, so that further
// connects get no answer at all; otherwise they connect and then hear nothing.
class SilentListener {
  public:
    explicit SilentListener(const std::string& host, bool blackHole, std::uint16_t port = 0);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    NetAddress address() const;

  private:
    int fd_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
    std::string host_;
};

// An address of `host` at `port`, as the resolver would give it.
NetAddress testAddress(const std::string& host, std::uint16_t port);

// The abort flag and wake-up eventfd of a connection, as Stop signals them.
class TestAbort {
  public:
    TestAbort();
    ~TestAbort();
    TestAbort(const TestAbort&) = delete;
    TestAbort& operator=(const TestAbort&) = delete;

    NetAbort abort() const { return NetAbort{&flag_, wakeFd_}; }
    void fire();
    // Fires from another thread after `ms`; joined by the destructor.
    void fireAfter(int ms);

  private:
    std::atomic<int> flag_{0};
    int wakeFd_ = -1;
    std::thread thread_;
};

// A resolver, for ResolverParking::lookUp, that answers every name with
// 127.0.0.1, but only after the delay of the SlowResolver that lives, or
// when it goes. One at a time; it goes before the look-ups' records, so that
// they need not wait out its delay.
class SlowResolver {
  public:
    explicit SlowResolver(std::chrono::milliseconds delay);
    ~SlowResolver();
    SlowResolver(const SlowResolver&) = delete;
    SlowResolver& operator=(const SlowResolver&) = delete;

    static int lookUp(const char* name, const char* service, const addrinfo* hints,
                      addrinfo** result);
};

// True when this machine can listen on ::1.
bool haveIpv6Loopback();
