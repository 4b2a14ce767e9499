// A job's part in the journal of its data directory: which earlier job it
// takes up again, and the turn of every item as it is taken and committed.
// The run opens the state folder and the journal of a data directory once,
// at the first job there, and keeps them (and the lock that keeps other runs
// out) until it ends. Every call comes from the job's worker thread.
#pragma once

#include <string>
#include <vector>

#include "crawl/item.h"

struct Job;
struct JournalItem;
struct ReplyInfo;
struct Settings;
struct UrlNode;

// The options that decide what a job admits (-L -D -E -I -A -P -S -R), as
// one canonical text: two jobs with the same text queue the same URLs.
std::string admittingOptions(const Settings& settings);

// The recorded item, when it is a page or style sheet, is converted at the
// job's end with those the job stores.
void notePageToConvert(Job* job, const JournalItem& item);

// Queues the job's first URLs: what its last run left unfinished when that
// run was cut short or stopped, else the start URL. A data directory whose
// journal cannot be had is logged and counted as a failed item; one that
// another run holds gets nothing queued, so the job ends at once.
void journalJobStart(Job* job);
void journalItemTaken(Job* job, const UrlNode& node);
// The end of the item's turn, in one transaction: its state, the item stored,
// and the URLs its turn queued (those after `lastBefore` in the list).
void journalItemEnd(Job* job, const UrlNode& node, ItemFetch fetched, FetchFailure failure,
                    const ReplyInfo& reply, const UrlNode* lastBefore);
// Link conversion rewrote the stored pages of `urls`, in one transaction.
void journalPagesConverted(Job* job, const std::vector<std::string>& urls);
// Done, or interrupted after Stop; the journal is free for the next job.
void journalJobEnd(Job* job);
// At the end of the run, once no job is left: closes every journal and state folder.
void closeRunJournals();
