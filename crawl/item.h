// The two halves of one item of a job: its fetch, which a slot may run ahead
// of the item's turn, and what its reply leads to, done in the list's order.
#pragma once

#include <cstdint>

struct FetchRecord;
struct Job;
struct ReplyInfo;
struct UrlNode;

// Fetches the URL of `node` with `fetch` into `reply` (its local path
// included): true when there is a reply to act on. Every failure and refusal
// has been logged to the record's log.
bool fetchUrl(Job* job, FetchRecord* fetch, const UrlNode& node, ReplyInfo& reply);
// The item's turn: it becomes the job's current one, its first line is
// logged and the status shows it with the sizes known of it so far.
void beginItem(Job* job, const UrlNode& node, std::int64_t size, std::int64_t received);
// What the reply leads to: the counters, a redirect (the item was reached by
// `redirects` of them in a row), the link scan.
void commitReply(Job* job, const ReplyInfo& reply, std::uint32_t redirects);
