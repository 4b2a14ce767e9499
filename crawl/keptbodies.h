// The folder of kept bodies in the state folder, and the journal's record of
// them: what an item's fetch is given of them when it is taken, what its
// commit records, and the bodies no fetch will go on with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Journal;
struct LogSink;
struct ReplyInfo;
struct StateFolder;

inline constexpr const char* KEPT_BODIES_FOLDER = "bodies";

// Opens the folder (made with mode 0700 when missing) and sweeps it: bodies
// kept longer than 30 days go, and so do files no row names (a run killed
// between keeping a body and recording it) and rows whose file has gone.
// -1 when it cannot be had, which is logged: cut bodies are then dropped.
int openKeptBodies(const StateFolder& folder, Journal* journal, LogSink* log);
// Removes, file and row, the bodies kept by the job `job`, or those of the
// URLs that had their turn on the job's list.
void forgetJobBodies(Journal* journal, int folder, std::int64_t job);
void forgetFinishedBodies(Journal* journal, int folder, std::int64_t job);
// At the item's take: where its cut body goes, and the body kept of an
// earlier fetch.
void prepareKeeping(Journal* journal, int folder, std::string_view url, ReplyInfo& reply);
// At the item's commit: the kept body as its fetch left it.
void recordKeeping(Journal* journal, std::int64_t job, std::string_view url,
                   const ReplyInfo& reply);
