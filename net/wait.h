// Waiting on a socket in a way Stop and Skip can break into: besides the
// socket, every wait watches the connection's abort flag and its wake-up
// descriptor (an eventfd the main thread signals and never drains here).
#pragma once

#include <atomic>

#include "net/failure.h"

struct NetAbort {
    const std::atomic<int>* flag = nullptr; // none: nothing can abort
    int wakeFd = -1;                        // -1: no wake-up descriptor
};

bool netAborted(const NetAbort& abort);

enum NetWaitResult { NET_READY, NET_TIMED_OUT, NET_WAIT_ABORTED, NET_WAIT_FAILED };

// Waits until `fd` has one of `events` (POLLIN, POLLOUT) or an error; a
// negative `timeoutMs` waits without limit.
NetWaitResult netWait(int fd, short events, int timeoutMs, const NetAbort& abort);

// netWait for a protocol step: 0 when `fd` is ready, else -1 with NET_SOCKET
// (ETIMEDOUT, or poll's errno) or NET_ABORTED.
int netAwait(int fd, short events, int timeoutMs, const NetAbort& abort, NetFailure& failure);

// The socket's receive time-out in milliseconds (SO_RCVTIMEO), -1 when none is set:
// the waits of a blocking socket's protocol steps keep to it.
int netReceiveTimeoutMs(int fd);
// Switches O_NONBLOCK; 0 on success.
int netSetNonBlocking(int fd, bool on);
