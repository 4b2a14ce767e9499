#include "platform/window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace {

struct ThreadQueue;

// A cross-thread send waiting for the owner; it lives on the sender's stack.
struct PendingSend {
    HWND window;
    std::uint32_t msg;
    MPARAM mp1;
    MPARAM mp2;
    MRESULT result;
    std::atomic<bool> done;
    ThreadQueue* sender;
};

struct ThreadQueue {
    std::condition_variable wakeup;
    std::deque<PendingSend*> sends;
    std::deque<QMSG> posts;
    std::atomic<std::size_t> queued; // sends + posts, readable without the lock
    bool sleeping;                   // waiting on `wakeup`; read and written under the lock
    bool messagesClose;              // the last wait of WinGetMsg was short; its own thread's
    void (*wakeHook)();
    void (*idleHook)();
    ~ThreadQueue();
};

struct WindowRecord {
    WindowProc proc;
    void* data;
    ThreadQueue* owner;
};

// One lock for the registry and every queue: messages are few and short, and a
// single lock keeps destruction and delivery trivially consistent.
std::mutex registryLock;
std::unordered_map<HWND, WindowRecord> windows;
HWND lastHandle = 0;

// A worker's send is answered within microseconds when the window's thread is
// awake, and a thread that has fallen asleep takes tens of microseconds to
// wake. So both sides spin a while before they sleep: the window's thread long
// enough to stay awake across the gap between two items of a job (a connect
// and a request), the sender long enough to outlast one wake-up of the owner.
// Spinning has a price beyond the processor time, though: a thread that has
// spun long and then sleeps takes far longer to wake (on a virtual machine up
// to a millisecond). So the window's thread spins long only while messages
// come close together, and briefly once they have stopped doing so.
constexpr std::chrono::microseconds OWNER_SPIN_LIMIT{1000};
constexpr std::chrono::microseconds OWNER_IDLE_SPIN_LIMIT{50};
constexpr std::chrono::microseconds SENDER_SPIN_LIMIT{200};
// The lock is held for a few instructions at a time; a thread that finds it
// taken tries again this often before it blocks, since blocking on a mutex
// costs a sleep and a wake-up.
constexpr int LOCK_SPINS = 200;

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until `ready` holds or `limit` has passed; true when it holds.
template <typename Ready> bool spinUntil(std::chrono::microseconds limit, Ready ready) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready())
                return true;
            cpuRelax();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return ready();
    }
}

void acquire(std::unique_lock<std::mutex>& lock) {
    for (int i = 0; i < LOCK_SPINS; ++i) {
        if (lock.try_lock())
            return;
        cpuRelax();
    }
    lock.lock();
}

std::unique_lock<std::mutex> lockRegistry() {
    std::unique_lock lock(registryLock, std::defer_lock);
    acquire(lock);
    return lock;
}

// Caller holds the lock, which the wait releases while the thread sleeps.
void sleepOn(ThreadQueue& queue, std::unique_lock<std::mutex>& lock) {
    queue.sleeping = true;
    queue.wakeup.wait(lock);
    queue.sleeping = false;
}

// Caller holds registryLock.
void wake(ThreadQueue& queue) {
    if (queue.sleeping)
        queue.wakeup.notify_all();
}

ThreadQueue& currentQueue() {
    thread_local ThreadQueue queue{};
    return queue;
}

// Caller holds registryLock.
void releaseSend(PendingSend* send, MRESULT result) {
    send->result = result;
    ThreadQueue* sender = send->sender;
    // After this store the sender may return and its send go away; its queue
    // stays, since its thread cannot end without the lock held here.
    send->done.store(true, std::memory_order_release);
    wake(*sender);
}

// Caller holds registryLock: every send still queued for `window` returns 0,
// its posted messages are dropped.
void forgetWindow(HWND window, ThreadQueue& owner) {
    windows.erase(window);
    for (auto it = owner.sends.begin(); it != owner.sends.end();) {
        if ((*it)->window == window) {
            releaseSend(*it, 0);
            it = owner.sends.erase(it);
            owner.queued -= 1;
        } else {
            ++it;
        }
    }
    for (auto it = owner.posts.begin(); it != owner.posts.end();) {
        if (it->window == window) {
            it = owner.posts.erase(it);
            owner.queued -= 1;
        } else
            ++it;
    }
}

ThreadQueue::~ThreadQueue() {
    auto lock = lockRegistry();
    for (auto it = windows.begin(); it != windows.end();) {
        if (it->second.owner == this)
            it = windows.erase(it);
        else
            ++it;
    }
    for (PendingSend* send : sends)
        releaseSend(send, 0);
    sends.clear();
    queued = 0;
}

// Runs one queued send if there is one; the lock is held on entry and on return.
bool handleOneSend(ThreadQueue& queue, std::unique_lock<std::mutex>& lock) {
    if (queue.sends.empty())
        return false;
    PendingSend* send = queue.sends.front();
    queue.sends.pop_front();
    queue.queued -= 1;
    auto found = windows.find(send->window);
    if (found == windows.end()) {
        releaseSend(send, 0);
        return true;
    }
    WindowProc proc = found->second.proc;
    lock.unlock();
    MRESULT result = proc(send->window, send->msg, send->mp1, send->mp2);
    acquire(lock);
    releaseSend(send, result);
    return true;
}

void wakeOwner(ThreadQueue& owner, std::unique_lock<std::mutex>& lock) {
    wake(owner);
    void (*hook)() = owner.wakeHook;
    if (hook != nullptr) {
        lock.unlock();
        hook();
        acquire(lock);
    }
}

} // namespace

HWND WinCreateWindow(WindowProc proc, void* data) {
    ThreadQueue& owner = currentQueue();
    auto lock = lockRegistry();
    HWND handle = ++lastHandle;
    windows[handle] = WindowRecord{proc, data, &owner};
    return handle;
}

void WinDestroyWindow(HWND window) {
    ThreadQueue& self = currentQueue();
    auto lock = lockRegistry();
    auto found = windows.find(window);
    if (found == windows.end())
        return;
    WindowRecord record = found->second;
    if (record.owner == &self) {
        lock.unlock();
        record.proc(window, WM_DESTROY, 0, 0);
        acquire(lock);
    }
    forgetWindow(window, *record.owner);
}

void* WinQueryWindowPtr(HWND window) {
    auto lock = lockRegistry();
    auto found = windows.find(window);
    return found == windows.end() ? nullptr : found->second.data;
}

bool WinIsWindow(HWND window) {
    auto lock = lockRegistry();
    return windows.count(window) != 0;
}

MRESULT WinSendMsg(HWND window, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    ThreadQueue& self = currentQueue();
    auto lock = lockRegistry();
    auto found = windows.find(window);
    if (found == windows.end())
        return 0;
    WindowRecord record = found->second;
    if (record.owner == &self) {
        lock.unlock();
        return record.proc(window, msg, mp1, mp2);
    }
    PendingSend send{window, msg, mp1, mp2, 0, {false}, &self};
    record.owner->sends.push_back(&send);
    record.owner->queued += 1;
    wakeOwner(*record.owner, lock);
    lock.unlock();
    auto answered = [&] { return send.done.load(std::memory_order_acquire); };
    if (spinUntil(SENDER_SPIN_LIMIT, answered))
        return send.result;
    acquire(lock);
    // Sends to this thread's own windows are handled while it waits, so two
    // threads sending to each other cannot stop each other.
    while (!answered()) {
        if (!handleOneSend(self, lock))
            sleepOn(self, lock);
    }
    return send.result;
}

bool WinPostMsg(HWND window, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    auto lock = lockRegistry();
    auto found = windows.find(window);
    if (found == windows.end())
        return false;
    ThreadQueue* owner = found->second.owner;
    owner->posts.push_back(QMSG{window, msg, mp1, mp2});
    owner->queued += 1;
    wakeOwner(*owner, lock);
    return true;
}

bool WinGetMsg(QMSG* msg) {
    ThreadQueue& self = currentQueue();
    auto lock = lockRegistry();
    for (;;) {
        if (handleOneSend(self, lock))
            continue;
        if (!self.posts.empty()) {
            *msg = self.posts.front();
            self.posts.pop_front();
            self.queued -= 1;
            return msg->msg != WM_QUIT;
        }
        lock.unlock();
        const auto waitStart = std::chrono::steady_clock::now();
        const auto spin = self.messagesClose ? OWNER_SPIN_LIMIT : OWNER_IDLE_SPIN_LIMIT;
        if (!spinUntil(spin, [&] { return self.queued.load() != 0; }) && self.idleHook != nullptr)
            self.idleHook();
        acquire(lock);
        if (self.queued == 0)
            sleepOn(self, lock);
        self.messagesClose = std::chrono::steady_clock::now() - waitStart < OWNER_SPIN_LIMIT;
    }
}

MRESULT WinDispatchMsg(const QMSG* msg) {
    WindowProc proc = nullptr;
    {
        auto lock = lockRegistry();
        auto found = windows.find(msg->window);
        if (found == windows.end())
            return 0;
        proc = found->second.proc;
    }
    return proc(msg->window, msg->msg, msg->mp1, msg->mp2);
}

void WinPostQuitMsg() {
    ThreadQueue& self = currentQueue();
    auto lock = lockRegistry();
    self.posts.push_back(QMSG{0, WM_QUIT, 0, 0});
    self.queued += 1;
    wakeOwner(self, lock);
}

void WinSetWakeHook(void (*wake)()) {
    ThreadQueue& self = currentQueue();
    auto lock = lockRegistry();
    self.wakeHook = wake;
}

void WinSetIdleHook(void (*idle)()) {
    currentQueue().idleHook = idle;
}

bool WinDrainMsgs() {
    ThreadQueue& self = currentQueue();
    auto lock = lockRegistry();
    for (;;) {
        if (handleOneSend(self, lock))
            continue;
        if (self.posts.empty())
            return true;
        QMSG msg = self.posts.front();
        self.posts.pop_front();
        self.queued -= 1;
        if (msg.msg == WM_QUIT)
            return false;
        lock.unlock();
        WinDispatchMsg(&msg);
        acquire(lock);
    }
}
