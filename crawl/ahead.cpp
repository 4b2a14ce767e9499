#include "crawl/ahead.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/url.h"
#include "crawl/aheaditem.h"
#include "crawl/item.h"
#include "crawl/job.h"
#include "crawl/jobjournal.h"
#include "crawl/slots.h"
#include "engine/connection.h"
#include "engine/localname.h"
#include "engine/log.h"

namespace {

// Items taken and not yet committed, per connection to a server, in all and
// of one server. A slow item (a large one, one that waits for a new
// connection) holds up the commits behind it, not the fetches, as long as the
// window lasts; the share of one server keeps room for the others when the
// list has some, which are fetched at the same time over their own.
constexpr std::size_t WINDOW_PER_CONNECTION = 4;
constexpr std::size_t SERVER_WINDOW_PER_CONNECTION = 2;

// Paths of the items in the window, ordered so that a folder's files follow it.
using PathIndex = std::map<std::string, std::vector<AheadItem*>, std::less<>>;

struct Ahead {
    Job* job = nullptr;
    std::size_t windowLimit = 0;
    std::size_t serverLimit = 0;                  // items of a server in the window
    std::deque<std::unique_ptr<AheadItem>> items; // the window, in list order
    // Taken from the list while its server's share of the window was full.
    std::unique_ptr<AheadItem> next;
    std::uint64_t taken = 0;
    std::unordered_map<std::string, std::unique_ptr<Server>> servers;
    PathIndex paths;
    std::map<std::uint64_t, AheadItem*> ready; // to be handed out, by list order
    // Last: its slots end before the items they were handed go.
    SlotPool pool;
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
        if (mapItemPath(*job->settings, job->names, parts, item->localPath) != 0)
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

// The items counted as taken ahead of the current one: all not yet
// committed but the one whose turn has come.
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
            journalItemTaken(job, *node, item->reply);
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
    logRelease(first.log, job->log);
    showProgress(job, first);
}

// Hands out the items in list order, then evens out what is left.
void dispatch(Ahead& ahead) {
    for (auto at = ahead.ready.begin(); at != ahead.ready.end();) {
        if (handItem(ahead.pool, *at->second))
            at = ahead.ready.erase(at);
        else if (ahead.pool.inOrder)
            break;
        else
            ++at;
    }
    evenOut(ahead.pool, ahead.items);
}

// The first item's end: what its reply leads to. Its lines are in the log.
void commitFirst(Ahead& ahead) {
    std::unique_ptr<AheadItem> item = std::move(ahead.items.front());
    ahead.items.pop_front();
    leaveWindow(ahead, *item);
    countTaken(ahead);
    endItem(ahead.job, *item->node, item->fetched, item->failure, item->reply, item->links);
}

} // namespace

void processUrlsAhead(Job* job, std::uint32_t connections) {
    // With robots.txt obeyed or requests spaced, one slot fetches, in order,
    // so that the requests keep the order and the spacing of the sequential loop.
    const WebSettings& web = job->settings->web;
    const bool oneAtATime = web.robots != 0 || web.wait > 0;
    Ahead ahead;
    ahead.job = job;
    SlotPool& pool = ahead.pool;
    pool.job = job;
    pool.connections = oneAtATime ? 1 : connections;
    ahead.windowLimit = pool.connections * WINDOW_PER_CONNECTION;
    ahead.serverLimit = pool.connections * SERVER_WINDOW_PER_CONNECTION;
    // A slot for each item of the window at most: n to each of four servers.
    pool.limit = oneAtATime ? 1 : ahead.windowLimit;
    pool.inOrder = oneAtATime;
    if (startSlot(pool) == nullptr)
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
            collectDone(pool);
        } else if (!collectDone(pool)) {
            waitForDone(pool);
            collectDone(pool);
        }
    }
    endSlots(pool);
    // After Stop only the item in progress has its turn, as it would in
    // order; the ones behind it end by the abort unseen.
    collectDone(pool);
    if (!ahead.items.empty() && ahead.items.front()->head && ahead.items.front()->started)
        commitFirst(ahead);
    // Their bodies cut by Stop are there for the next run to go on with.
    for (const std::unique_ptr<AheadItem>& item : ahead.items) {
        if (item->done && item->started)
            journalItemKept(job, *item->node, item->reply);
    }
    // Taken and never committed: still pending, as they would be in order.
    job->takenAhead = static_cast<std::int64_t>(ahead.items.size() + (ahead.next ? 1 : 0));
}
