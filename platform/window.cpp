#include "platform/window.h"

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
    bool done;
    ThreadQueue* sender;
};

struct ThreadQueue {
    std::condition_variable wakeup;
    std::deque<PendingSend*> sends;
    std::deque<QMSG> posts;
    void (*wakeHook)();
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

ThreadQueue& currentQueue() {
    thread_local ThreadQueue queue{};
    return queue;
}

// Caller holds registryLock.
void releaseSend(PendingSend* send, MRESULT result) {
    send->result = result;
    send->done = true;
    send->sender->wakeup.notify_all();
}

// Caller holds registryLock: every send still queued for `window` returns 0,
// its posted messages are dropped.
void forgetWindow(HWND window, ThreadQueue& owner) {
    windows.erase(window);
    for (auto it = owner.sends.begin(); it != owner.sends.end();) {
        if ((*it)->window == window) {
            releaseSend(*it, 0);
            it = owner.sends.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = owner.posts.begin(); it != owner.posts.end();) {
        if (it->window == window)
            it = owner.posts.erase(it);
        else
            ++it;
    }
}

ThreadQueue::~ThreadQueue() {
    std::lock_guard lock(registryLock);
    for (auto it = windows.begin(); it != windows.end();) {
        if (it->second.owner == this)
            it = windows.erase(it);
        else
            ++it;
    }
    for (PendingSend* send : sends)
        releaseSend(send, 0);
    sends.clear();
}

// Runs one queued send if there is one; the lock is held on entry and on return.
bool handleOneSend(ThreadQueue& queue, std::unique_lock<std::mutex>& lock) {
    if (queue.sends.empty())
        return false;
    PendingSend* send = queue.sends.front();
    queue.sends.pop_front();
    auto found = windows.find(send->window);
    if (found == windows.end()) {
        releaseSend(send, 0);
        return true;
    }
    WindowProc proc = found->second.proc;
    lock.unlock();
    MRESULT result = proc(send->window, send->msg, send->mp1, send->mp2);
    lock.lock();
    releaseSend(send, result);
    return true;
}

void wakeOwner(ThreadQueue& owner, std::unique_lock<std::mutex>& lock) {
    owner.wakeup.notify_all();
    void (*hook)() = owner.wakeHook;
    if (hook != nullptr) {
        lock.unlock();
        hook();
        lock.lock();
    }
}

} // namespace

HWND WinCreateWindow(WindowProc proc, void* data) {
    ThreadQueue& owner = currentQueue();
    std::lock_guard lock(registryLock);
    HWND handle = ++lastHandle;
    windows[handle] = WindowRecord{proc, data, &owner};
    return handle;
}

void WinDestroyWindow(HWND window) {
    ThreadQueue& self = currentQueue();
    std::unique_lock lock(registryLock);
    auto found = windows.find(window);
    if (found == windows.end())
        return;
    WindowRecord record = found->second;
    if (record.owner == &self) {
        lock.unlock();
        record.proc(window, WM_DESTROY, 0, 0);
        lock.lock();
    }
    forgetWindow(window, *record.owner);
}

void* WinQueryWindowPtr(HWND window) {
    std::lock_guard lock(registryLock);
    auto found = windows.find(window);
    return found == windows.end() ? nullptr : found->second.data;
}

bool WinIsWindow(HWND window) {
    std::lock_guard lock(registryLock);
    return windows.count(window) != 0;
}

MRESULT WinSendMsg(HWND window, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    ThreadQueue& self = currentQueue();
    std::unique_lock lock(registryLock);
    auto found = windows.find(window);
    if (found == windows.end())
        return 0;
    WindowRecord record = found->second;
    if (record.owner == &self) {
        lock.unlock();
        return record.proc(window, msg, mp1, mp2);
    }
    PendingSend send{window, msg, mp1, mp2, 0, false, &self};
    record.owner->sends.push_back(&send);
    wakeOwner(*record.owner, lock);
    // Sends to this thread's own windows are handled while it waits, so two
    // threads sending to each other cannot stop each other.
    while (!send.done) {
        if (!handleOneSend(self, lock))
            self.wakeup.wait(lock);
    }
    return send.result;
}

bool WinPostMsg(HWND window, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    std::unique_lock lock(registryLock);
    auto found = windows.find(window);
    if (found == windows.end())
        return false;
    ThreadQueue* owner = found->second.owner;
    owner->posts.push_back(QMSG{window, msg, mp1, mp2});
    wakeOwner(*owner, lock);
    return true;
}

bool WinGetMsg(QMSG* msg) {
    ThreadQueue& self = currentQueue();
    std::unique_lock lock(registryLock);
    for (;;) {
        if (handleOneSend(self, lock))
            continue;
        if (!self.posts.empty()) {
            *msg = self.posts.front();
            self.posts.pop_front();
            return msg->msg != WM_QUIT;
        }
        self.wakeup.wait(lock);
    }
}

MRESULT WinDispatchMsg(const QMSG* msg) {
    WindowProc proc = nullptr;
    {
        std::lock_guard lock(registryLock);
        auto found = windows.find(msg->window);
        if (found == windows.end())
            return 0;
        proc = found->second.proc;
    }
    return proc(msg->window, msg->msg, msg->mp1, msg->mp2);
}

void WinPostQuitMsg() {
    ThreadQueue& self = currentQueue();
    std::unique_lock lock(registryLock);
    self.posts.push_back(QMSG{0, WM_QUIT, 0, 0});
    wakeOwner(self, lock);
}

void WinSetWakeHook(void (*wake)()) {
    ThreadQueue& self = currentQueue();
    std::lock_guard lock(registryLock);
    self.wakeHook = wake;
}

bool WinDrainMsgs() {
    ThreadQueue& self = currentQueue();
    std::unique_lock lock(registryLock);
    for (;;) {
        if (handleOneSend(self, lock))
            continue;
        if (self.posts.empty())
            return true;
        QMSG msg = self.posts.front();
        self.posts.pop_front();
        if (msg.msg == WM_QUIT)
            return false;
        lock.unlock();
        WinDispatchMsg(&msg);
        lock.lock();
    }
}
