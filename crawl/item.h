// The two halves of one item of a job: its fetch, which a slot may run ahead
// of the item's turn, and what its reply leads to, done in the list's order.
#pragma once

#include <cstdint>

#include "crawl/itemlinks.h"
#include "engine/fetchrecord.h"

struct Job;
struct LogSink;
struct ReplyInfo;
struct UrlNode;

// How an item's fetch ended.
enum ItemFetch {
    ITEM_REPLIED, // there is a reply to act on
    ITEM_PASSED,  // refused by robots.txt or the size limit, or ended by Stop or Skip
    ITEM_FAILED,  // the URL cannot be fetched, or its fetch failed
};

// Fetches the URL of `node` with `fetch` into `reply` (its local path
// included), retrying as the settings allow; the record's failure is that of
// the last attempt. Every failure, refusal and retry has been logged to the
// record's log. A reply that the link step reads has been read into `links`,
// so that a body in memory is no longer needed after.
ItemFetch fetchUrl(Job* job, FetchRecord* fetch, const UrlNode& node, ReplyInfo& reply,
                   ItemLinks& links);
// The item's first line, as its fetch starts.
void announceItem(LogSink* log, const UrlNode& node);
// The item's turn: it becomes the job's current one, and the status shows it
// with the sizes known of it so far.
void beginItem(Job* job, const UrlNode& node, std::int64_t size, std::int64_t received);
// The end of the item's turn: what its reply leads to (the counters, a
// redirect, the links its fetch read), and whether the job counts it as
// failed: when its fetch ended with `failure`, or when it is the start URL
// and led to no copy and no redirect followed.
void endItem(Job* job, const UrlNode& node, ItemFetch fetched, FetchFailure failure,
             const ReplyInfo& reply, const ItemLinks& links);
