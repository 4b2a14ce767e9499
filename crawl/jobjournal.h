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
// The item is in flight; its fetch is given what the journal knows of it.
void journalItemTaken(Job* job, const UrlNode& node, ReplyInfo& reply);
// The end of the item's turn, in one transaction: its state, the item stored
// with, under link conversion, the references read from its server's bytes,
// and the URLs its turn queued (those after `lastBefore` in the list); once
// committed, the list lets go of what the journal now holds for it.
void journalItemEnd(Job* job, const UrlNode& node, ItemFetch fetched, FetchFailure failure,
                    const ReplyInfo& reply, const ItemLinks& links, UrlNode* lastBefore);
// The references the journal keeps of `page`, whose copy conversion rewrote,
// as the link step would have read them from its server's bytes.
void journalPageReferences(Job* job, const std::string& page, FoundLinks& found);
// Link conversion rewrote the stored pages of `urls`, in one transaction.
void journalPagesConverted(Job* job, const std::vector<std::string>& urls);
// What the fetch of an item left of its kept body, for one never committed
// (fetched ahead when Stop came); journalItemEnd records it for the others.
void journalItemKept(Job* job, const UrlNode& node, const ReplyInfo& reply);
// Done, or interrupted after Stop; the journal is free for the next job.
void journalJobEnd(Job* job);
// At the end of the run, once no job is left: closes every journal and state folder.
void closeRunJournals();
