#include "platform/window.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct ThreadQueue;

// A cross-thread send waiting for the owner; it lives on the sender's stack.
struct PendingSend {
    WindowId window;
    std::uint32_t msg;
    MsgParam mp1;
    MsgParam mp2;
    MsgResult result;
    bool done; // under the registry's lock
    ThreadQueue* sender;
};

// A copy's bytes are in its queue's `copyData`, at an offset aligned for any
// type; a copy replaced by a newer one keeps its place with window 0.
struct MessageCopy {
    WindowId window;
    std::uint32_t msg;
    std::size_t offset;
    std::size_t size;
    CopyPrepare prepare;
};

constexpr std::size_t COPY_ALIGNMENT = alignof(std::max_align_t);

struct ThreadQueue {
    std::condition_variable wakeup;
    std::deque<PendingSend*> sends;
    std::deque<WindowMessage> posts;
    std::vector<MessageCopy> copies;
    std::vector<char> copyData; // new memory: aligned for any type
    // Emptied buffers of the last batch, kept for their capacity.
    std::vector<MessageCopy> spareCopies;
    std::vector<char> spareData;
    std::size_t copyBytes;
    bool sleeping; // waiting on `wakeup`
    // A batch of copies has just been taken and the next is due at a set
    // time: copies arriving until then need not wake the thread.
    bool batchPending;
    // Senders waiting for room among the copies, each on its own `wakeup`.
    std::vector<ThreadQueue*> roomWaiters;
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
// single lock keeps destruction and delivery trivially consistent. Never
// destroyed: a thread's queue is torn down when the thread ends, which may be
// after the static destructors of the program have run.
struct Registry {
    std::mutex lock;
    std::unordered_map<WindowId, WindowRecord> windows;
    WindowId lastHandle = 0;
};

Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

std::unique_lock<std::mutex> lockRegistry() {
    return std::unique_lock(registry().lock);
}

ThreadQueue& currentQueue() {
    thread_local ThreadQueue queue{};
    return queue;
}

bool hasMessages(const ThreadQueue& queue) {
    return !queue.sends.empty() || !queue.posts.empty() || !queue.copies.empty();
}

// Caller holds the lock: wakes the thread for something that will not wait.
// The hook runs under the lock too, so that no wake-up is lost between it and
// a sender's sleep.
void wakeNow(ThreadQueue& queue) {
    queue.batchPending = false;
    if (queue.sleeping)
        queue.wakeup.notify_all();
    if (queue.wakeHook != nullptr)
        queue.wakeHook();
}

// Caller holds the lock.
void releaseRoomWaiters(ThreadQueue& owner) {
    for (ThreadQueue* waiter : owner.roomWaiters)
        waiter->wakeup.notify_all();
    owner.roomWaiters.clear();
}

// Caller holds the lock.
void releaseSend(PendingSend* send, MsgResult result) {
    send->result = result;
    send->done = true;
    // The sender may return as soon as the lock is free; its queue stays, since
    // its thread cannot end while it waits.
    send->sender->wakeup.notify_all();
}

// Caller holds the lock: every send still queued for `window` returns 0, its
// posts and copies are dropped.
void forgetWindow(WindowId window, ThreadQueue& owner) {
    registry().windows.erase(window);
    for (auto it = owner.sends.begin(); it != owner.sends.end();) {
        if ((*it)->window == window) {
            releaseSend(*it, 0);
            it = owner.sends.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(owner.posts, [&](const WindowMessage& post) { return post.window == window; });
    for (MessageCopy& copy : owner.copies) {
        if (copy.window == window)
            copy.window = 0;
    }
    releaseRoomWaiters(owner);
}

ThreadQueue::~ThreadQueue() {
    auto lock = lockRegistry();
    std::erase_if(registry().windows,
                  [&](const auto& entry) { return entry.second.owner == this; });
    for (PendingSend* send : sends)
        releaseSend(send, 0);
    sends.clear();
    copies.clear();
    releaseRoomWaiters(*this);
}

// Delivers every copy queued so far; the lock is held on entry and on return.
// False when there was none.
bool deliverCopies(ThreadQueue& queue, std::unique_lock<std::mutex>& lock) {
    if (queue.copies.empty())
        return false;
    std::vector<MessageCopy> batch;
    std::vector<char> data;
    batch.swap(queue.copies);
    data.swap(queue.copyData);
    queue.copies.swap(queue.spareCopies);
    queue.copyData.swap(queue.spareData);
    queue.copyBytes = 0;
    releaseRoomWaiters(queue);
    for (const MessageCopy& copy : batch) {
        auto found = registry().windows.find(copy.window);
        if (copy.window == 0 || found == registry().windows.end())
            continue;
        WindowProc proc = found->second.proc;
        lock.unlock();
        char* bytes = data.data() + copy.offset;
        if (copy.prepare != nullptr)
            copy.prepare(bytes);
        proc(copy.window, copy.msg, reinterpret_cast<MsgParam>(bytes), 0);
        lock.lock();
    }
    batch.clear();
    data.clear();
    queue.spareCopies.swap(batch);
    queue.spareData.swap(data);
    return true;
}

// Runs one queued send if there is one; the lock is held on entry and on return.
bool handleOneSend(ThreadQueue& queue, std::unique_lock<std::mutex>& lock) {
    if (queue.sends.empty())
        return false;
    PendingSend* send = queue.sends.front();
    queue.sends.pop_front();
    auto found = registry().windows.find(send->window);
    if (found == registry().windows.end()) {
        releaseSend(send, 0);
        return true;
    }
    WindowProc proc = found->second.proc;
    lock.unlock();
    MsgResult result = proc(send->window, send->msg, send->mp1, send->mp2);
    lock.lock();
    releaseSend(send, result);
    return true;
}

// Handles the copies (first, since a send or post may follow them) and the
// sends; the lock is held on entry and on return. True when copies were taken.
bool handleCopiesAndSends(ThreadQueue& queue, std::unique_lock<std::mutex>& lock) {
    bool copies = false;
    for (;;) {
        if (deliverCopies(queue, lock))
            copies = true;
        else if (!handleOneSend(queue, lock))
            return copies;
    }
}

// Caller holds the lock, which the wait releases while the thread sleeps.
void sleepOn(ThreadQueue& queue, std::unique_lock<std::mutex>& lock) {
    queue.sleeping = true;
    queue.wakeup.wait(lock);
    queue.sleeping = false;
}

void sleepUntil(ThreadQueue& queue, std::unique_lock<std::mutex>& lock, Clock::time_point until) {
    queue.sleeping = true;
    queue.wakeup.wait_until(lock, until);
    queue.sleeping = false;
}

// Takes the first post for the caller; the lock is held.
bool takePost(ThreadQueue& queue, WindowMessage* msg) {
    if (queue.posts.empty())
        return false;
    *msg = queue.posts.front();
    queue.posts.pop_front();
    return true;
}

} // namespace

WindowId windowCreate(WindowProc proc, void* data) {
    ThreadQueue& owner = currentQueue();
    auto lock = lockRegistry();
    WindowId handle = ++registry().lastHandle;
    registry().windows[handle] = WindowRecord{proc, data, &owner};
    return handle;
}

void windowDestroy(WindowId window) {
    ThreadQueue& self = currentQueue();
    auto lock = lockRegistry();
    auto found = registry().windows.find(window);
    if (found == registry().windows.end())
        return;
    WindowRecord record = found->second;
    if (record.owner == &self) {
        lock.unlock();
        record.proc(window, WM_DESTROY, 0, 0);
        lock.lock();
    }
    forgetWindow(window, *record.owner);
}

void* windowData(WindowId window) {
    auto lock = lockRegistry();
    auto found = registry().windows.find(window);
    return found == registry().windows.end() ? nullptr : found->second.data;
}

bool windowExists(WindowId window) {
    auto lock = lockRegistry();
    return registry().windows.count(window) != 0;
}

MsgResult windowSend(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    ThreadQueue& self = currentQueue();
    auto lock = lockRegistry();
    auto found = registry().windows.find(window);
    if (found == registry().windows.end())
        return 0;
    WindowRecord record = found->second;
    if (record.owner == &self) {
        lock.unlock();
        return record.proc(window, msg, mp1, mp2);
    }
    PendingSend send{window, msg, mp1, mp2, 0, false, &self};
    record.owner->sends.push_back(&send);
    wakeNow(*record.owner);
    // Sends to this thread's own windows are handled while it waits, so two
    // threads sending to each other cannot stop each other.
    while (!send.done) {
        if (!handleOneSend(self, lock))
            sleepOn(self, lock);
    }
    return send.result;
}

bool windowPost(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    auto lock = lockRegistry();
    auto found = registry().windows.find(window);
    if (found == registry().windows.end())
        return false;
    ThreadQueue* owner = found->second.owner;
    owner->posts.push_back(WindowMessage{window, msg, mp1, mp2});
    wakeNow(*owner);
    return true;
}

bool windowPostCopy(WindowId window, std::uint32_t msg, const void* data, std::size_t size,
                    CopyKeep keep, CopyPrepare prepare) {
    ThreadQueue& self = currentQueue();
    auto lock = lockRegistry();
    for (;;) {
        auto found = registry().windows.find(window);
        if (found == registry().windows.end())
            return false;
        WindowRecord record = found->second;
        if (record.owner == &self) {
            lock.unlock();
            record.proc(window, msg, reinterpret_cast<MsgParam>(data), 0);
            return true;
        }
        ThreadQueue& owner = *record.owner;
        bool full = owner.copies.size() >= WINDOW_COPY_LIMIT ||
                    owner.copyBytes + size > WINDOW_COPY_BYTES_LIMIT;
        if (!full || owner.copies.empty()) {
            if (keep == CopyKeep::Latest) {
                // The one replaced is among the last few: a status follows a
                // handful of lines.
                auto older = std::find_if(owner.copies.rbegin(), owner.copies.rend(),
                                          [&](const MessageCopy& copy) {
                                              return copy.window == window && copy.msg == msg;
                                          });
                if (older != owner.copies.rend())
                    older->window = 0;
            }
            std::size_t offset =
                (owner.copyData.size() + COPY_ALIGNMENT - 1) / COPY_ALIGNMENT * COPY_ALIGNMENT;
            owner.copyData.resize(offset + size);
            std::copy_n(static_cast<const char*>(data), size, owner.copyData.data() + offset);
            owner.copies.push_back(MessageCopy{window, msg, offset, size, prepare});
            owner.copyBytes += size;
            if (!owner.batchPending)
                wakeNow(owner);
            return true;
        }
        // No room: the owner takes the batch now, and this thread waits for it.
        owner.roomWaiters.push_back(&self);
        wakeNow(owner);
        sleepOn(self, lock);
    }
}

bool windowGetMessage(WindowMessage* msg) {
    ThreadQueue& self = currentQueue();
    auto lock = lockRegistry();
    bool idleCalled = false;
    for (;;) {
        if (handleCopiesAndSends(self, lock)) {
            // More copies are likely to follow: they wait for the next batch.
            self.batchPending = true;
            idleCalled = false;
            continue;
        }
        if (takePost(self, msg))
            return msg->msg != WM_QUIT;
        if (!idleCalled && self.idleHook != nullptr) {
            idleCalled = true;
            void (*idle)() = self.idleHook;
            lock.unlock();
            idle();
            lock.lock();
            continue;
        }
        if (self.batchPending) {
            sleepUntil(self, lock, Clock::now() + WINDOW_BATCH_INTERVAL);
            if (self.copies.empty())
                self.batchPending = false;
        } else {
            sleepOn(self, lock);
        }
        idleCalled = false;
    }
}

MsgResult windowDispatch(const WindowMessage* msg) {
    WindowProc proc = nullptr;
    {
        auto lock = lockRegistry();
        auto found = registry().windows.find(msg->window);
        if (found == registry().windows.end())
            return 0;
        proc = found->second.proc;
    }
    return proc(msg->window, msg->msg, msg->mp1, msg->mp2);
}

void windowPostQuit() {
    ThreadQueue& self = currentQueue();
    auto lock = lockRegistry();
    self.posts.push_back(WindowMessage{0, WM_QUIT, 0, 0});
    wakeNow(self);
}

void windowSetWakeHook(void (*wake)()) {
    ThreadQueue& self = currentQueue();
    auto lock = lockRegistry();
    self.wakeHook = wake;
}

void windowSetIdleHook(void (*idle)()) {
    ThreadQueue& self = currentQueue();
    auto lock = lockRegistry();
    self.idleHook = idle;
}

bool windowDrain(std::chrono::milliseconds* batchDue) {
    ThreadQueue& self = currentQueue();
    auto lock = lockRegistry();
    bool copies = false;
    for (;;) {
        if (handleCopiesAndSends(self, lock))
            copies = true;
        WindowMessage msg{};
        if (!takePost(self, &msg))
            break;
        if (msg.msg == WM_QUIT)
            return false;
        lock.unlock();
        windowDispatch(&msg);
        lock.lock();
    }
    if (batchDue != nullptr) {
        self.batchPending = copies;
        *batchDue = copies ? WINDOW_BATCH_INTERVAL : std::chrono::milliseconds(-1);
    }
    return true;
}

bool windowWaitAndDrain(std::chrono::steady_clock::time_point deadline) {
    ThreadQueue& self = currentQueue();
    {
        auto lock = lockRegistry();
        self.batchPending = false;
        while (!hasMessages(self) && Clock::now() < deadline)
            sleepUntil(self, lock, deadline);
    }
    return windowDrain();
}
