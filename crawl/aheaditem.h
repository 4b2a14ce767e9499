// One item of a job's list taken ahead of its turn: what the committing
// thread keeps of it, and what the slot that fetches it leaves for its turn.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "crawl/item.h"
#include "crawl/itemlinks.h"
#include "engine/fetchrecord.h"
#include "engine/log.h"
#include "engine/reply.h"

struct Slot;
struct UrlNode;

// What the items with one connection target share; the committing thread's.
struct Server {
    // Its items taken and not yet committed: its slots keep to it while
    // there are any.
    std::size_t inWindow = 0;
    std::vector<Slot*> slots; // each with a connection there, or about to open one
};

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
    // Its lines: held until its turn, then written to the job's log as they come.
    LogSink* log = nullptr;

    // The committing thread's own.
    std::size_t blockers = 0;        // earlier items taken that meet it on disk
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
