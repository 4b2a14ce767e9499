#include "crawl/ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/url.h"
#include "crawl/item.h"
#include "crawl/job.h"
#include "engine/connection.h"
#include "engine/fetchrecord.h"
#include "engine/localname.h"
#include "engine/log.h"
#include "engine/reply.h"

namespace {

// Items taken and not yet committed, per connection to a server, in all and
// of one server. A slow item (a large one, one that waits for a new
// connection) holds up the commits behind it, not the fetches, as long as the
// window lasts; the share of one server keeps room for the others when the
// list has some, which are fetched at the same time over their own.
constexpr std::size_t WINDOW_PER_CONNECTION = 4;
constexpr std::size_t SERVER_WINDOW_PER_CONNECTION = 2;
// Items handed to a busy slot beyond the one it fetches: it goes on to the
// next without waiting for the committing thread to wake.
constexpr std::size_t QUEUED_PER_SLOT = 1;
// While items take less than this, one goes behind a busy slot's item rather
// than to an idle slot: waking a thread costs the committing thread, which
// all items go through, more than such an item waits.
constexpr std::chrono::steady_clock::duration SHORT_FETCH = std::chrono::milliseconds(1);

struct Slot;

// What the items with one connection target share; the committing thread's.
struct Server {
    // Its items taken and not yet committed: its slots keep to it while
    // there are any.
    std::size_t inWindow = 0;
    std::vector<Slot*> slots; // each with a connection there, or about to open one
};

// An item taken from the list and not yet committed.
struct AheadItem {
    AheadItem() = default;
    AheadItem(const AheadItem&) = delete;
    AheadItem& operator=(const AheadItem&) = delete;
    ~AheadItem() { logClose(log); }

    UrlNode* node = nullptr;
    std::uint64_t order = 0; // its place in the list
    // Its stored name, so that two items that meet on disk are never in
    // flight together; empty when it has none.
    std::string localPath;
    Server* server = nullptr; // none: the URL names nothing to connect to
    bool secure = false;      // speaks TLS
    // Its lines: held until it is the first item not committed, then written
    // to the job's log as they come.
    LogSink* log = nullptr;

    // The committing thread's own.
    std::size_t blockers = 0;        // earlier items in the window that meet it on disk
    std::vector<AheadItem*> blocked; // later items that wait for its commit
    Slot* slot = nullptr;            // none until it is handed to one
    bool done = false;               // its slot has ended it
    bool head = false;               // its turn has come

    // Between its slot and the committing thread: whether its progress is
    // the one shown, which needs the record fetching it.
    std::mutex turn;
    bool shown = false;
    FetchRecord* fetching = nullptr;

    // Written by its slot before it is done.
    bool started = false; // not: Stop came before its slot reached it
    ItemFetch fetched = ITEM_PASSED;
    FetchFailure failure = FETCH_NO_FAILURE;
    ReplyInfo reply{};
    ItemLinks links; // read by the fetch, for the link step
    std::int64_t size = 0;
    std::int64_t received = 0;
    std::chrono::steady_clock::duration took{}; // from its start to its end
    AheadItem* nextDone = nullptr;
};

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

// Paths of the items in the window, ordered so that a folder's files follow it.
using PathIndex = std::map<std::string, std::vector<AheadItem*>, std::less<>>;

struct Ahead {
    Job* job = nullptr;
    std::size_t windowLimit = 0;
    std::size_t serverLimit = 0;                  // items of a server in the window
    std::size_t connections = 0;                  // slots for a server
    std::size_t slotLimit = 0;                    // slots in all
    std::deque<std::unique_ptr<AheadItem>> items; // the window, in list order
    // Taken from the list while its server's share of the window was full.
    std::unique_ptr<AheadItem> next;
    std::uint64_t taken = 0;
    std::unordered_map<std::string, std::unique_ptr<Server>> servers;
    PathIndex paths;
    std::map<std::uint64_t, AheadItem*> ready; // to be handed out, by list order
    std::vector<std::unique_ptr<Slot>> slots;
    Server serverless; // for the items whose URL names no server
    bool tlsTried = false;
    // How long items take of late, from their start to their end.
    std::chrono::steady_clock::duration typicalFetch =
        std::chrono::seconds(1); // the job's TLS context has been made, or could not be

    // Items the slots have ended, the latest first, and the committing
    // thread's wake-up, signalled only while it sleeps.
    std::atomic<AheadItem*> done = nullptr;
    std::atomic<bool> sleeping = false;
    std::atomic<std::uint32_t> wakeups = 0;
};

Server* serverFor(Ahead& ahead, const std::string& target) {
    auto& server = ahead.servers[target];
    if (!server)
        server = std::make_unique<Server>();
    return server.get();
}

std::unique_ptr<AheadItem> takeItem(Ahead& ahead, UrlNode* node) {
    const Job* job = ahead.job;
    auto item = std::make_unique<AheadItem>();
    item->node = node;
    item->order = ahead.taken++;
    item->log = logOpenHeld(job->log != nullptr ? job->log->mask : 0);
    UrlParts parts;
    parseUrl(node->url.c_str(), parts);
    if (schemeSupported(parts.scheme) && parts.host != nullptr) {
        if (mapItemPath(*job->settings, parts, item->localPath) != 0)
            item->localPath.clear();
        item->server = serverFor(ahead, connectionTarget(*job->settings, parts));
        item->secure = usesTls(parts.scheme);
    }
    freeUrlParts(parts);
    return item;
}

// The items of the window that meet `path` on disk: the same file, the
// folder of it, or a file in it (`dir/` and `dir/index.html`, the http and
// https URL of one page, `a` and `a/b.html`).
template <typename Visit>
void forEachMeeting(const PathIndex& paths, const std::string& path, Visit visit) {
    const std::string_view name(path);
    for (std::size_t slash = name.find('/'); slash != std::string_view::npos;
         slash = name.find('/', slash + 1)) {
        if (auto folder = paths.find(name.substr(0, slash)); folder != paths.end())
            std::for_each(folder->second.begin(), folder->second.end(), visit);
    }
    const std::string inside = path + '/';
    for (auto at = paths.lower_bound(path); at != paths.end(); ++at) {
        if (at->first != path && at->first.compare(0, inside.size(), inside) != 0)
            break;
        std::for_each(at->second.begin(), at->second.end(), visit);
    }
}

// Who the items behind the first count as taken ahead: all but the one
// whose turn has come.
void countTaken(Ahead& ahead) {
    const std::size_t uncommitted = ahead.items.size() + (ahead.next ? 1 : 0);
    const bool turn = !ahead.items.empty() && ahead.items.front()->head;
    ahead.job->takenAhead = static_cast<std::int64_t>(uncommitted - (turn ? 1 : 0));
}

// An item that meets an earlier one on disk waits until that one is
// committed, so that it sees that one's file (its date, and the reply 304
// that date brings) as it would in order.
void enterWindow(Ahead& ahead, std::unique_ptr<AheadItem> item) {
    AheadItem* entered = item.get();
    if (entered->server != nullptr)
        ++entered->server->inWindow;
    if (!entered->localPath.empty()) {
        forEachMeeting(ahead.paths, entered->localPath, [&](AheadItem* earlier) {
            earlier->blocked.push_back(entered);
            ++entered->blockers;
        });
        ahead.paths[entered->localPath].push_back(entered);
    }
    if (entered->blockers == 0)
        ahead.ready.emplace(entered->order, entered);
    ahead.items.push_back(std::move(item));
}

void takeItems(Ahead& ahead) {
    Job* job = ahead.job;
    while (!job->stopRequested && ahead.items.size() < ahead.windowLimit) {
        std::unique_ptr<AheadItem> item = std::move(ahead.next);
        if (!item) {
            UrlNode* node = urlListTake(job->urls);
            if (node == nullptr)
                break;
            item = takeItem(ahead, node);
        }
        if (item->server != nullptr && item->server->inWindow >= ahead.serverLimit) {
            ahead.next = std::move(item);
            break;
        }
        enterWindow(ahead, std::move(item));
    }
    countTaken(ahead);
}

// At its commit, the item makes room: for its server's items, and for those
// that met it on disk.
void leaveWindow(Ahead& ahead, AheadItem& item) {
    if (item.server != nullptr)
        --item.server->inWindow;
    if (!item.localPath.empty()) {
        auto entry = ahead.paths.find(item.localPath);
        std::erase(entry->second, &item);
        if (entry->second.empty())
            ahead.paths.erase(entry);
    }
    for (AheadItem* later : item.blocked) {
        if (--later->blockers == 0)
            ahead.ready.emplace(later->order, later);
    }
}

// Under the item's `turn`: the progress shown, and what Skip ends.
void showFetching(Job* job, FetchRecord* record) {
    std::lock_guard guard(job->fetchSlots.lock);
    job->fetchSlots.shown = record;
}

// The first item's turn: it becomes the job's current one, the lines it has
// written so far go to the job's log with the times they were written at,
// and every later one as it comes.
void beginTurn(Ahead& ahead) {
    AheadItem& first = *ahead.items.front();
    if (first.head)
        return;
    first.head = true;
    countTaken(ahead);
    Job* job = ahead.job;
    beginItem(job, *first.node, first.done ? first.size : 0, first.done ? first.received : 0);
    std::lock_guard turn(first.turn);
    first.shown = true;
    logRelease(first.log, job->log);
    if (first.fetching != nullptr)
        showFetching(job, first.fetching);
}

// The job's TLS context, made at its first https item: its sessions resume on
// every slot, and it warns once per server about one unverified. When it
// cannot be made, a slot tries at each https item and says why it failed, as
// a job without slots does.
void makeTlsContext(Ahead& ahead) {
    if (ahead.tlsTried)
        return;
    NetFailure failure;
    ahead.job->fetch.tls = newTlsContext(*ahead.job->settings, failure);
    ahead.tlsTried = true;
}

void hand(Ahead& ahead, Slot& slot, AheadItem& item) {
    if (item.secure)
        makeTlsContext(ahead);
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

void runSlot(Ahead* ahead, Slot* slot);

// A new slot, when the limit allows and a thread can be started; the first
// one that cannot stays the limit.
Slot* startSlot(Ahead& ahead) {
    if (ahead.slots.size() >= ahead.slotLimit)
        return nullptr;
    Job* job = ahead.job;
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
        slot->thread = std::thread(runSlot, &ahead, slot.get());
    } catch (const std::system_error& error) {
        {
            std::lock_guard guard(job->fetchSlots.lock);
            job->fetchSlots.records.pop_back();
        }
        if (ahead.slots.empty())
            logWrite(job->log, LOG_NORMAL, "Can't start worker thread: %s!",
                     std::strerror(error.code().value()));
        ahead.slotLimit = ahead.slots.size();
        return nullptr;
    }
    ahead.slots.push_back(std::move(slot));
    return ahead.slots.back().get();
}

Slot* idleOf(const std::vector<Slot*>& slots) {
    auto idle = std::find_if(slots.begin(), slots.end(),
                             [](const Slot* slot) { return slot->assigned == 0; });
    return idle != slots.end() ? *idle : nullptr;
}

// An idle slot that its server lets go of (it has no item in the window),
// or with `any`, any idle slot.
Slot* unboundSlot(const Ahead& ahead, bool any = false) {
    for (const auto& slot : ahead.slots) {
        if (slot->assigned == 0 && (any || slot->server == nullptr || slot->server->inWindow == 0))
            return slot.get();
    }
    return nullptr;
}

// The slot for an item: an idle one of its server (while items are short, a
// busy one with room in its queue before it); else, while the server has
// fewer than its share, one that another server lets go of or a new one; else
// one of its server with room in its queue. The item whose turn it is takes
// any idle slot rather than wait for one of its server that it has not.
Slot* roomOf(const std::vector<Slot*>& slots) {
    auto room = std::find_if(slots.begin(), slots.end(), [](const Slot* slot) {
        return slot->assigned != 0 && slot->assigned <= QUEUED_PER_SLOT;
    });
    return room != slots.end() ? *room : nullptr;
}

bool shortFetches(const Ahead& ahead) {
    return ahead.typicalFetch < SHORT_FETCH;
}

Slot* slotFor(Ahead& ahead, const AheadItem& item) {
    Server* server = item.server != nullptr ? item.server : &ahead.serverless;
    if (shortFetches(ahead)) {
        if (Slot* busy = roomOf(server->slots))
            return busy;
    }
    if (Slot* idle = idleOf(server->slots))
        return idle;
    Slot* slot = nullptr;
    if (server->slots.size() < ahead.connections) {
        slot = unboundSlot(ahead);
        if (slot == nullptr)
            slot = startSlot(ahead);
    }
    if (slot == nullptr) {
        if (Slot* busy = roomOf(server->slots))
            return busy;
        if (item.head && server->slots.empty())
            slot = unboundSlot(ahead, true);
    }
    if (slot != nullptr)
        bind(*slot, server);
    return slot;
}

// An item handed to a busy slot and not yet begun, taken back for an idle
// one of the same server: the busy slot's item may take long.
void takeBackFor(Ahead& ahead, Slot& idle) {
    for (const auto& entry : ahead.items) {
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
        hand(ahead, idle, item);
        return;
    }
}

// Hands out the items in list order, then evens out what is left.
void dispatch(Ahead& ahead) {
    for (auto at = ahead.ready.begin(); at != ahead.ready.end();) {
        AheadItem& item = *at->second;
        Slot* slot = slotFor(ahead, item);
        if (slot == nullptr) {
            ++at;
            continue;
        }
        at = ahead.ready.erase(at);
        hand(ahead, *slot, item);
    }
    // An item handed out comes later in the list than the one ahead of it in
    // its queue: when items are short it waits less than an idle slot would
    // take to wake, and when that one takes long the items behind it wait
    // for its turn all the same.
    if (shortFetches(ahead))
        return;
    for (const auto& slot : ahead.slots) {
        if (slot->assigned == 0 && slot->server != nullptr && slot->server->inWindow > 0)
            takeBackFor(ahead, *slot);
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

void setFetching(Job* job, AheadItem& item, FetchRecord* record) {
    std::lock_guard turn(item.turn);
    item.fetching = record;
    if (item.shown)
        showFetching(job, record);
}

void fetchHanded(Ahead& ahead, Slot& slot, AheadItem& item) {
    Job* job = ahead.job;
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

void endHanded(Ahead& ahead, AheadItem& item) {
    AheadItem* top = ahead.done.load(std::memory_order_relaxed);
    do {
        item.nextDone = top;
    } while (!ahead.done.compare_exchange_weak(top, &item));
    if (ahead.sleeping) {
        ++ahead.wakeups;
        ahead.wakeups.notify_one();
    }
}

void runSlot(Ahead* ahead, Slot* slot) {
    while (AheadItem* item = nextHanded(*slot)) {
        if (!ahead->job->stopRequested)
            fetchHanded(*ahead, *slot, *item);
        endHanded(*ahead, *item);
    }
}

// The items the slots have ended since the last call; false when none.
bool collectDone(Ahead& ahead) {
    AheadItem* item = ahead.done.exchange(nullptr);
    if (item == nullptr)
        return false;
    for (; item != nullptr; item = item->nextDone) {
        item->done = true;
        --item->slot->assigned;
        if (item->started)
            ahead.typicalFetch += (item->took - ahead.typicalFetch) / 8;
    }
    return true;
}

// Sleeps until a slot ends an item; a slot that ends one meanwhile sees
// `sleeping` or has been seen.
void waitForDone(Ahead& ahead) {
    const std::uint32_t seen = ahead.wakeups;
    ahead.sleeping = true;
    if (ahead.done.load() == nullptr)
        ahead.wakeups.wait(seen);
    ahead.sleeping = false;
}

// The first item's end: what its reply leads to. Its lines are in the log.
void commitFirst(Ahead& ahead) {
    std::unique_ptr<AheadItem> item = std::move(ahead.items.front());
    ahead.items.pop_front();
    leaveWindow(ahead, *item);
    countTaken(ahead);
    endItem(ahead.job, *item->node, item->fetched, item->failure, item->reply, item->links);
}

void endSlots(Ahead& ahead) {
    for (const auto& slot : ahead.slots) {
        {
            std::lock_guard guard(slot->lock);
            slot->ending = true;
        }
        slot->work.notify_one();
    }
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
    const bool oneAtATime = web.robots != 0 || web.wait > 0;
    Ahead ahead;
    ahead.job = job;
    ahead.connections = oneAtATime ? 1 : connections;
    ahead.windowLimit = ahead.connections * WINDOW_PER_CONNECTION;
    ahead.serverLimit = ahead.connections * SERVER_WINDOW_PER_CONNECTION;
    // A slot for each item of the window at most: n to each of four servers.
    ahead.slotLimit = oneAtATime ? 1 : ahead.windowLimit;
    if (startSlot(ahead) == nullptr)
        return;
    for (;;) {
        takeItems(ahead);
        if (ahead.items.empty())
            break;
        beginTurn(ahead);
        if (job->stopRequested)
            break;
        dispatch(ahead);
        if (ahead.items.front()->done) {
            commitFirst(ahead);
            collectDone(ahead);
        } else if (!collectDone(ahead)) {
            waitForDone(ahead);
            collectDone(ahead);
        }
    }
    endSlots(ahead);
    // After Stop only the item in progress has its turn, as it would in
    // order; the ones behind it end by the abort unseen.
    collectDone(ahead);
    if (!ahead.items.empty() && ahead.items.front()->head && ahead.items.front()->started)
        commitFirst(ahead);
    // Taken and never committed: still pending, as they would be in order.
    job->takenAhead = static_cast<std::int64_t>(ahead.items.size() + (ahead.next ? 1 : 0));
}
