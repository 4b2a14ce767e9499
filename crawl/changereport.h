// The change report of a job that runs over an existing copy: how each item
// whose turn came in this run stands against what the journal held of it
// before, counted in one line of the log at the job's end and listed, one
// JSON object a line, in the state folder as changes-<time>.jsonl. The lines
// go to a file in the state folder as the items commit, so a long crawl holds
// none of them in memory; the file is put in place whole at the job's end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/item.h"
#include "crawl/journal.h"

struct Job;
struct ReplyInfo;
struct StateFolder;
struct UrlNode;

enum class ItemChange {
    New,       // a 200 for a URL the journal had no item of
    Changed,   // a 200 over an item recorded before
    Unchanged, // a 304
    Gone,      // a 404 or 410 for a URL recorded before
    Refused,   // robots.txt, the size limit, Skip
    Failed,
};
inline constexpr std::size_t ITEM_CHANGES = 6;

// The last reports kept in the state folder; older ones go once a new one is in place.
inline constexpr std::size_t CHANGE_REPORTS_KEPT = 20;

// A job's report while it runs. No file: the job makes no report.
struct ChangeReport {
    std::FILE* file = nullptr; // the lines so far, in the state folder
    int folderFd = -1;         // the state folder, open for the whole run
    std::string folderPath;    // for messages
    std::array<std::int64_t, ITEM_CHANGES> counts{};
    int error = 0; // the errno of the first write that failed
};

// One item's line: a JSON object with its URL, its change, its HTTP status
// (none: null) and the refusal rule or failure reason (empty: null), and a
// line feed. Bytes of the URL that are not UTF-8 become U+FFFD.
std::string changeLine(std::string_view url, ItemChange change, std::optional<int> status,
                       std::string_view reason);
// Of `names`, the entries of a state folder, the reports older than the
// `keep` newest, oldest first; names of anything else are never among them.
std::vector<std::string> reportsBeyond(const std::vector<std::string>& names, std::size_t keep);

// At the job's start, once it holds the journal: a job taken up again, or
// one over a data directory whose journal records stored items, begins its
// report in `folder`. A report that cannot be begun is logged and counted as
// a failed item.
void changeReportBegin(Job* job, const StateFolder& folder, bool resumed);
// The item's turn, within the journal's transaction for it and before its
// item is recorded anew: its line and its count.
void changeReportNote(Job* job, const UrlNode& node, UrlState state, std::string_view rule,
                      ItemFetch fetched, FetchFailure failure, const ReplyInfo& reply);
// At the job's end, while it still holds the journal: the counts logged and
// the report put in place, or one line saying why it could not be (a
// failed item, as the journal's failure is).
void changeReportEnd(Job* job);
