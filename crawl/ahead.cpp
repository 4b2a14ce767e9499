#include "crawl/ahead.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/url.h"
#include "crawl/item.h"
#include "crawl/job.h"
#include "engine/connection.h"
#include "engine/fetchrecord.h"
#include "engine/localname.h"
#include "engine/reply.h"

namespace {

// Items taken ahead of the one shown, per slot: a slow item (a large one, or
// one that waits for a new connection) holds up the commits behind it, not
// the fetches, as long as these last.
constexpr std::size_t TAKEN_PER_SLOT = 4;

struct Slot;

// An item taken from the list and not yet committed.
struct AheadItem {
    UrlNode* node;
    // Its stored name, so that two items that meet on disk are never in
    // flight together; empty when it has none.
    std::string localPath;
    std::string target;   // where its connection leads, to choose a slot already there
    bool secure = false;  // speaks TLS
    Slot* slot = nullptr; // none until it is handed to one
    bool done = false;
    // What the fetch left for the commit.
    ItemFetch fetched = ITEM_PASSED;
    FetchFailure failure = FETCH_NO_FAILURE;
    ReplyInfo reply{};
    std::vector<HeldLogLine> lines;
    ItemLinks links; // read by the fetch, for the link step
    std::int64_t size = 0;
    std::int64_t received = 0;
};

// A thread that fetches one item at a time, with a record of its own.
struct Slot {
    FetchRecord record;
    std::thread thread;
    // An item for this slot, or the end: each slot waits on its own, so that
    // handing out an item wakes only the slot that is to fetch it.
    std::condition_variable work;
    AheadItem* item = nullptr; // in hand; none while idle
};

// Slots just handed an item, to be woken once the lock is free, so that they
// do not wake only to wait for it.
using HandedSlots = std::vector<Slot*>;

struct Ahead {
    Job* job;
    std::size_t limit; // items taken and not yet committed
    // Over `items` (which only the committing thread changes), the slots'
    // `item`, every item's `slot` and `done`, and `shown`.
    std::mutex lock;
    // The first item is done, or a slot has ended an item after Stop: what
    // the committing thread waits for. A slot that ends any other item hands
    // itself the next one.
    std::condition_variable finished;
    std::deque<std::unique_ptr<AheadItem>> items; // in list order
    std::vector<std::unique_ptr<Slot>> slots;
    FetchRecord* shown = nullptr; // as last given to the job's fetch slots
    bool ending = false;
    bool tlsTried = false; // the job's TLS context has been made, or could not be
};

std::unique_ptr<AheadItem> takeItem(const Job* job, UrlNode* node) {
    auto item = std::make_unique<AheadItem>();
    item->node = node;
    UrlParts parts;
    parseUrl(node->url.c_str(), parts);
    if (schemeSupported(parts.scheme) && parts.host != nullptr) {
        if (mapItemPath(*job->settings, parts, item->localPath) != 0)
            item->localPath.clear();
        item->target = connectionTarget(*job->settings, parts);
        item->secure = usesTls(parts.scheme);
    }
    freeUrlParts(parts);
    return item;
}

// The same file, or one the folder of the other: `dir/` and `dir/index.html`,
// the http and https URL of one page, `a` and `a/b.html`.
bool meetOnDisk(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty())
        return false;
    const std::string& shorter = a.size() <= b.size() ? a : b;
    const std::string& longer = a.size() <= b.size() ? b : a;
    return longer.compare(0, shorter.size(), shorter) == 0 &&
           (longer.size() == shorter.size() || longer[shorter.size()] == '/');
}

// An idle slot for `target`: one whose kept connection leads there, else one
// without a connection, else any.
Slot* idleSlotFor(Ahead& ahead, const std::string& target) {
    Slot* unconnected = nullptr;
    Slot* any = nullptr;
    for (const auto& slot : ahead.slots) {
        if (slot->item != nullptr)
            continue;
        if (!target.empty() && slot->record.connectionTarget == target)
            return slot.get();
        if (unconnected == nullptr && slot->record.connectionTarget.empty())
            unconnected = slot.get();
        if (any == nullptr)
            any = slot.get();
    }
    return unconnected != nullptr ? unconnected : any;
}

// The slot of the first item shows its progress, and is the one Skip ends.
void updateShown(Ahead& ahead) {
    FetchRecord* shown = nullptr;
    if (!ahead.items.empty()) {
        const AheadItem& first = *ahead.items.front();
        if (first.slot != nullptr && !first.done)
            shown = &first.slot->record;
    }
    if (shown == ahead.shown)
        return;
    ahead.shown = shown;
    std::lock_guard guard(ahead.job->fetchSlots.lock);
    ahead.job->fetchSlots.shown = shown;
}

// The job's TLS context, made at its first https item, for a slot: its
// sessions resume on every slot, and it warns once per server about one
// unverified. When it cannot be made, the slot tries at each https item and
// says why it failed, as a job without slots does.
void shareTlsContext(Ahead& ahead, FetchRecord& record) {
    Job* job = ahead.job;
    if (!ahead.tlsTried) {
        NetFailure failure;
        job->fetch.tls = newTlsContext(*job->settings, failure);
        ahead.tlsTried = true;
    }
    if (record.tls == nullptr)
        record.tls = job->fetch.tls;
}

// Hands items to idle slots in list order. An item that meets an earlier
// one on disk waits until that one is committed, so that it sees that one's
// file (its date, and the reply 304 that date brings) as it would in order.
void dispatch(Ahead& ahead, HandedSlots& handed) {
    for (std::size_t i = 0; i < ahead.items.size(); ++i) {
        AheadItem& item = *ahead.items[i];
        if (item.slot != nullptr)
            continue;
        bool waits = false;
        for (std::size_t j = 0; j < i && !waits; ++j)
            waits = meetOnDisk(ahead.items[j]->localPath, item.localPath);
        if (waits)
            continue;
        Slot* slot = idleSlotFor(ahead, item.target);
        if (slot == nullptr)
            break;
        if (item.secure)
            shareTlsContext(ahead, slot->record);
        item.slot = slot;
        slot->item = &item;
        handed.push_back(slot);
    }
    updateShown(ahead);
}

void wakeHanded(HandedSlots& handed) {
    for (Slot* slot : handed)
        slot->work.notify_one();
    handed.clear();
}

void runSlot(Ahead* ahead, Slot* slot) {
    FetchRecord& record = slot->record;
    Job* job = ahead->job;
    HandedSlots handed;
    std::unique_lock lock(ahead->lock);
    for (;;) {
        slot->work.wait(lock, [&] { return slot->item != nullptr || ahead->ending; });
        AheadItem* item = slot->item;
        if (item == nullptr)
            return;
        lock.unlock();
        item->fetched = fetchUrl(job, &record, *item->node, item->reply, item->links);
        item->failure = record.failure;
        // In the slot's buffer, which its next item overwrites; read already.
        item->reply.body = {};
        item->lines = logTakeHeld(record.log);
        item->size = record.itemSize;
        item->received = record.itemReceived;
        lock.lock();
        item->done = true;
        slot->item = nullptr;
        const bool stopped = job->stopRequested != 0;
        const bool committable = ahead->items.front().get() == item;
        // As the committing thread would, had it woken for this: the next
        // item, most often to this very slot, which then need not sleep.
        if (!stopped)
            dispatch(*ahead, handed);
        else if (committable)
            updateShown(*ahead);
        std::erase(handed, slot);
        if (!committable && !stopped && handed.empty())
            continue;
        lock.unlock();
        if (committable || stopped)
            ahead->finished.notify_one();
        wakeHanded(handed);
        lock.lock();
    }
}

// The item's turn: its lines, as the sequential loop would have written them,
// then what its reply leads to.
void commitItem(Job* job, const AheadItem& item, std::size_t behind) {
    job->takenAhead = static_cast<std::int64_t>(behind);
    beginItem(job, *item.node, item.size, item.received);
    logReplay(job->log, item.lines);
    endItem(job, *item.node, item.fetched, item.failure, item.reply, item.links);
}

int startSlots(Ahead& ahead, std::uint32_t count) {
    Job* job = ahead.job;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto slot = std::make_unique<Slot>();
        FetchRecord& record = slot->record;
        {
            // Under the lock that Stop takes: either Stop finds this record,
            // or the record finds Stop's flag.
            std::lock_guard guard(job->fetchSlots.lock);
            prepareFetchRecord(job, record, logOpenHeld(job->log != nullptr ? job->log->mask : 0));
            job->fetchSlots.records.push_back(&record);
        }
        try {
            slot->thread = std::thread(runSlot, &ahead, slot.get());
        } catch (const std::system_error& error) {
            {
                std::lock_guard guard(job->fetchSlots.lock);
                job->fetchSlots.records.pop_back();
            }
            logClose(record.log);
            if (ahead.slots.empty()) {
                logWrite(job->log, LOG_NORMAL, "Can't start worker thread: %s!",
                         std::strerror(error.code().value()));
                return 1;
            }
            break;
        }
        ahead.slots.push_back(std::move(slot));
    }
    return 0;
}

void endSlots(Ahead& ahead) {
    {
        std::lock_guard lock(ahead.lock);
        ahead.ending = true;
    }
    for (const auto& slot : ahead.slots)
        slot->work.notify_one();
    for (const auto& slot : ahead.slots)
        slot->thread.join();
    Job* job = ahead.job;
    {
        std::lock_guard guard(job->fetchSlots.lock);
        job->fetchSlots.records.clear();
        job->fetchSlots.shown = nullptr;
    }
    for (const auto& slot : ahead.slots) {
        connectionClose(slot->record.connection);
        logClose(slot->record.log);
        // The job's own context is the job's to free.
        if (slot->record.tls == job->fetch.tls)
            slot->record.tls = nullptr;
    }
}

} // namespace

void processUrlsAhead(Job* job, std::uint32_t connections) {
    // With robots.txt obeyed or requests spaced, one slot fetches, in order,
    // so that the requests keep the order and the spacing of the sequential loop.
    const WebSettings& web = job->settings->web;
    const std::uint32_t slots = web.robots != 0 || web.wait > 0 ? 1 : connections;
    Ahead ahead;
    ahead.job = job;
    ahead.limit = slots * TAKEN_PER_SLOT;
    if (startSlots(ahead, slots) != 0)
        return;
    HandedSlots handed;
    std::vector<std::unique_ptr<AheadItem>> taken;
    std::unique_lock lock(ahead.lock, std::defer_lock);
    for (;;) {
        // Only this thread changes the list of items, so it reads its length
        // and makes the new items without the lock.
        while (!job->stopRequested && ahead.items.size() + taken.size() < ahead.limit) {
            UrlNode* node = urlListTake(job->urls);
            if (node == nullptr)
                break;
            taken.push_back(takeItem(job, node));
        }
        lock.lock();
        for (auto& item : taken)
            ahead.items.push_back(std::move(item));
        taken.clear();
        if (ahead.items.empty())
            break;
        if (!job->stopRequested)
            dispatch(ahead, handed);
        const AheadItem& first = *ahead.items.front();
        if (first.done) {
            std::unique_ptr<AheadItem> item = std::move(ahead.items.front());
            ahead.items.pop_front();
            const std::size_t behind = ahead.items.size();
            updateShown(ahead);
            lock.unlock();
            wakeHanded(handed);
            commitItem(job, *item, behind);
            // After Stop only the item in progress has its turn, as it
            // would in order; the ones behind it end by the abort unseen.
            if (job->stopRequested) {
                lock.lock();
                break;
            }
            continue;
        }
        if (job->stopRequested && first.slot == nullptr)
            break;
        if (!handed.empty()) {
            lock.unlock();
            wakeHanded(handed);
            continue;
        }
        ahead.finished.wait(lock);
        lock.unlock();
    }
    // Taken and never shown: still pending, as they would be in order.
    job->takenAhead = static_cast<std::int64_t>(ahead.items.size());
    lock.unlock();
    endSlots(ahead);
}
