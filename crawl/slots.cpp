#include "crawl/slots.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "crawl/job.h"
#include "engine/connection.h"

// A thread that fetches one item at a time over a connection to one server,
// with a record of its own.
struct Slot {
    FetchRecord record;
    std::thread thread;
    // Over `queue`, `waiting` and `ending`, between the slot and the
    // committing thread alone: handing out an item wakes only its slot.
    std::mutex lock;
    std::condition_variable work;
    std::deque<AheadItem*> queue; // handed and not yet begun
    bool waiting = false;         // asleep on `work`
    bool ending = false;

    // The committing thread's: the server of its items, and how many are
    // handed and not yet done.
    Server* server = nullptr;
    std::size_t assigned = 0;
};

namespace {

// Items handed to a busy slot beyond the one it fetches: it goes on to the
// next without waiting for the committing thread to wake.
constexpr std::size_t QUEUED_PER_SLOT = 1;
// While items take less than this, one goes behind a busy slot's item rather
// than to an idle slot: waking a thread costs the committing thread, which
// all items go through, more than such an item waits.
constexpr std::chrono::steady_clock::duration SHORT_FETCH = std::chrono::milliseconds(1);

// The job's TLS context, made at its first https item: its sessions resume on
// every slot, and it warns once per server about one unverified. When it
// cannot be made, a slot tries at each https item and says why it failed, as
// a job without slots does.
void makeTlsContext(SlotPool& pool) {
    if (pool.tlsTried)
        return;
    NetFailure failure;
    pool.job->fetch.tls = newTlsContext(*pool.job->settings, failure);
    pool.tlsTried = true;
}

void hand(SlotPool& pool, Slot& slot, AheadItem& item) {
    if (item.secure)
        makeTlsContext(pool);
    item.slot = &slot;
    ++slot.assigned;
    bool wake;
    {
        std::lock_guard guard(slot.lock);
        slot.queue.push_back(&item);
        wake = slot.waiting;
    }
    if (wake)
        slot.work.notify_one();
}

void bind(Slot& slot, Server* server) {
    if (slot.server != nullptr)
        std::erase(slot.server->slots, &slot);
    slot.server = server;
    server->slots.push_back(&slot);
}

Slot* idleOf(const std::vector<Slot*>& slots) {
    auto idle = std::find_if(slots.begin(), slots.end(),
                             [](const Slot* slot) { return slot->assigned == 0; });
    return idle != slots.end() ? *idle : nullptr;
}

Slot* roomOf(const std::vector<Slot*>& slots) {
    auto room = std::find_if(slots.begin(), slots.end(), [](const Slot* slot) {
        return slot->assigned != 0 && slot->assigned <= QUEUED_PER_SLOT;
    });
    return room != slots.end() ? *room : nullptr;
}

// An idle slot that its server lets go of (it has no item taken), or with
// `any`, any idle slot.
Slot* unboundSlot(const SlotPool& pool, bool any = false) {
    for (const auto& slot : pool.slots) {
        if (slot->assigned == 0 && (any || slot->server == nullptr || slot->server->inWindow == 0))
            return slot.get();
    }
    return nullptr;
}

bool shortFetches(const SlotPool& pool) {
    return pool.typicalFetch < SHORT_FETCH;
}

// The slot for an item: an idle one of its server (while items are short, a
// busy one with room in its queue before it); else, while the server has
// fewer than its share, one that another server lets go of or a new one; else
// one of its server with room in its queue. The item whose turn it is takes
// any idle slot rather than wait for one of its server that it has not. In
// order, the one slot takes each item while its queue has room.
Slot* slotFor(SlotPool& pool, const AheadItem& item) {
    Server* server = item.server != nullptr ? item.server : &pool.serverless;
    if (pool.inOrder) {
        Slot& only = *pool.slots.front();
        if (only.assigned > QUEUED_PER_SLOT)
            return nullptr;
        bind(only, server);
        return &only;
    }
    if (shortFetches(pool)) {
        if (Slot* busy = roomOf(server->slots))
            return busy;
    }
    if (Slot* idle = idleOf(server->slots))
        return idle;
    Slot* slot = nullptr;
    if (server->slots.size() < pool.connections) {
        slot = unboundSlot(pool);
        if (slot == nullptr)
            slot = startSlot(pool);
    }
    if (slot == nullptr) {
        if (Slot* busy = roomOf(server->slots))
            return busy;
        if (item.head && server->slots.empty())
            slot = unboundSlot(pool, true);
    }
    if (slot != nullptr)
        bind(*slot, server);
    return slot;
}

// An item handed to a busy slot and not yet begun, taken back for an idle
// one of the same server: the busy slot's item may take long.
void takeBackFor(SlotPool& pool, const std::deque<std::unique_ptr<AheadItem>>& items, Slot& idle) {
    for (const auto& entry : items) {
        AheadItem& item = *entry;
        if (item.done || item.slot == nullptr || item.slot->server != idle.server ||
            item.slot->assigned < 2)
            continue;
        Slot& busy = *item.slot;
        {
            std::lock_guard guard(busy.lock);
            auto queued = std::find(busy.queue.begin(), busy.queue.end(), &item);
            if (queued == busy.queue.end())
                continue;
            busy.queue.erase(queued);
        }
        --busy.assigned;
        hand(pool, idle, item);
        return;
    }
}

// The slot's next item, or none at the end.
AheadItem* nextHanded(Slot& slot) {
    std::unique_lock guard(slot.lock);
    while (slot.queue.empty() && !slot.ending) {
        slot.waiting = true;
        slot.work.wait(guard);
        slot.waiting = false;
    }
    if (slot.queue.empty())
        return nullptr;
    AheadItem* item = slot.queue.front();
    slot.queue.pop_front();
    return item;
}

// Under the item's `turn`: the progress shown, and what Skip ends.
void showFetching(Job* job, FetchRecord* record) {
    std::lock_guard guard(job->fetchSlots.lock);
    job->fetchSlots.shown = record;
}

void setFetching(Job* job, AheadItem& item, FetchRecord* record) {
    std::lock_guard turn(item.turn);
    item.fetching = record;
    if (item.shown)
        showFetching(job, record);
}

void fetchHanded(Job* job, Slot& slot, AheadItem& item) {
    FetchRecord& record = slot.record;
    record.log = item.log;
    if (item.secure && record.tls == nullptr)
        record.tls = job->fetch.tls;
    setFetching(job, item, &record);
    item.started = true;
    const auto began = std::chrono::steady_clock::now();
    announceItem(item.log, *item.node);
    item.fetched = fetchUrl(job, &record, *item.node, item.reply, item.links);
    item.failure = record.failure;
    // It points into the slot's buffer, which the next item overwrites.
    item.reply.body = {};
    item.size = record.itemSize;
    item.received = record.itemReceived;
    item.took = std::chrono::steady_clock::now() - began;
    setFetching(job, item, nullptr);
    record.log = nullptr;
}

void endHanded(SlotPool& pool, AheadItem& item) {
    AheadItem* top = pool.done.load(std::memory_order_relaxed);
    do {
        item.nextDone = top;
    } while (!pool.done.compare_exchange_weak(top, &item));
    if (pool.sleeping) {
        ++pool.wakeups;
        pool.wakeups.notify_one();
    }
}

void runSlot(SlotPool* pool, Slot* slot) {
    while (AheadItem* item = nextHanded(*slot)) {
        if (!pool->job->stopRequested)
            fetchHanded(pool->job, *slot, *item);
        endHanded(*pool, *item);
    }
}

} // namespace

SlotPool::SlotPool() = default;
SlotPool::~SlotPool() = default;

Slot* startSlot(SlotPool& pool) {
    if (pool.slots.size() >= pool.limit)
        return nullptr;
    Job* job = pool.job;
    auto slot = std::make_unique<Slot>();
    FetchRecord& record = slot->record;
    {
        // Under the lock that Stop takes: either Stop finds this record, or
        // the record finds Stop's flag.
        std::lock_guard guard(job->fetchSlots.lock);
        prepareFetchRecord(job, record, nullptr);
        job->fetchSlots.records.push_back(&record);
    }
    try {
        slot->thread = std::thread(runSlot, &pool, slot.get());
    } catch (const std::system_error& error) {
        {
            std::lock_guard guard(job->fetchSlots.lock);
            job->fetchSlots.records.pop_back();
        }
        if (pool.slots.empty())
            logWrite(job->log, LOG_NORMAL, "Can't start worker thread: %s!",
                     std::strerror(error.code().value()));
        pool.limit = pool.slots.size();
        return nullptr;
    }
    pool.slots.push_back(std::move(slot));
    return pool.slots.back().get();
}

bool handItem(SlotPool& pool, AheadItem& item) {
    Slot* slot = slotFor(pool, item);
    if (slot == nullptr)
        return false;
    hand(pool, *slot, item);
    return true;
}

void evenOut(SlotPool& pool, const std::deque<std::unique_ptr<AheadItem>>& items) {
    // An item handed out comes later in the list than the one ahead of it in
    // its queue: when items are short it waits less than an idle slot would
    // take to wake, and when that one takes long the items behind it wait
    // for its turn all the same.
    if (shortFetches(pool))
        return;
    for (const auto& slot : pool.slots) {
        if (slot->assigned == 0 && slot->server != nullptr && slot->server->inWindow > 0)
            takeBackFor(pool, items, *slot);
    }
}

void showProgress(Job* job, AheadItem& item) {
    std::lock_guard turn(item.turn);
    item.shown = true;
    if (item.fetching != nullptr)
        showFetching(job, item.fetching);
}

bool collectDone(SlotPool& pool) {
    AheadItem* item = pool.done.exchange(nullptr);
    if (item == nullptr)
        return false;
    for (; item != nullptr; item = item->nextDone) {
        item->done = true;
        --item->slot->assigned;
        if (item->started)
            pool.typicalFetch += (item->took - pool.typicalFetch) / 8;
    }
    return true;
}

// A slot that ends an item meanwhile sees `sleeping`, or has been seen.
void waitForDone(SlotPool& pool) {
    const std::uint32_t seen = pool.wakeups;
    pool.sleeping = true;
    if (pool.done.load() == nullptr)
        pool.wakeups.wait(seen);
    pool.sleeping = false;
}

void endSlots(SlotPool& pool) {
    for (const auto& slot : pool.slots) {
        {
            std::lock_guard guard(slot->lock);
            slot->ending = true;
        }
        slot->work.notify_one();
    }
    for (const auto& slot : pool.slots)
        slot->thread.join();
    Job* job = pool.job;
    {
        std::lock_guard guard(job->fetchSlots.lock);
        job->fetchSlots.records.clear();
        job->fetchSlots.shown = nullptr;
    }
    for (const auto& slot : pool.slots) {
        connectionClose(slot->record.connection);
        // The job's own context is the job's to free.
        if (slot->record.tls == job->fetch.tls)
            slot->record.tls = nullptr;
    }
}
