// The two halves of one item of a job: its fetch, which a slot may run ahead
// of the item's turn, and what its reply leads to, done in the list's order.
#pragma once

#include <cstdint>

struct Job;
struct ReplyInfo;

// Fetches the job's current URL into `reply` (its local path included): true
// when there is a reply to act on. Every failure and refusal has been logged.
bool fetchUrl(Job* job, ReplyInfo& reply);
// What the reply leads to: the counters, a redirect (the item was reached by
// `redirects` of them in a row), the link scan.
void commitReply(Job* job, const ReplyInfo& reply, std::uint32_t redirects);
