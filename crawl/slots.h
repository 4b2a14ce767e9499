// The slots that fetch a job's items ahead of their turn: a thread each, over
// a connection to one server at a time. An item is handed to its slot alone,
// through the slot's own queue, and comes back with the others that have
// ended through one list that the committing thread takes whole.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "crawl/aheaditem.h"

struct Job;

struct SlotPool {
    SlotPool();
    SlotPool(const SlotPool&) = delete;
    SlotPool& operator=(const SlotPool&) = delete;
    ~SlotPool();

    Job* job = nullptr;
    std::size_t connections = 0; // slots for one server
    std::size_t limit = 0;       // slots in all
    // One slot takes every item, whatever its server, in list order.
    bool inOrder = false;
    std::vector<std::unique_ptr<Slot>> slots;
    Server serverless;     // for the items whose URL names no server
    bool tlsTried = false; // the job's TLS context has been made, or could not be
    // How long items take of late, from their start to their end.
    std::chrono::steady_clock::duration typicalFetch = std::chrono::seconds(1);

    // Items the slots have ended, the latest first, and the committing
    // thread's wake-up, signalled only while it sleeps.
    std::atomic<AheadItem*> done = nullptr;
    std::atomic<bool> sleeping = false;
    std::atomic<std::uint32_t> wakeups = 0;
};

// Starts a slot, when the limit allows and a thread can be started; none
// otherwise, and the first one that cannot start sets the limit (logged when
// it was the first of all).
Slot* startSlot(SlotPool& pool);
// Hands the item to a slot (starting one when its server may have another),
// or leaves it: false when no slot can take it now.
bool handItem(SlotPool& pool, AheadItem& item);
// After the items that were ready are handed out: an idle slot takes up an
// item queued behind another one of its server (of `items`, in list order)
// that has not begun.
void evenOut(SlotPool& pool, const std::deque<std::unique_ptr<AheadItem>>& items);
// The item's turn has come: its slot's progress is the one shown, and the
// one Skip ends.
void showProgress(Job* job, AheadItem& item);
// Marks the items the slots have ended since the last call as done; false
// when there are none.
bool collectDone(SlotPool& pool);
// Sleeps until a slot ends an item.
void waitForDone(SlotPool& pool);
// Ends the slots once each has ended what it was handed (after Stop, without
// fetching it) and closes their connections.
void endSlots(SlotPool& pool);
