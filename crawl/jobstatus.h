// The status block of a job: its counters and its current item's progress,
// as the status line shows them.
#pragma once

#include <cstdint>

struct Job;

// The counters are 64-bit, so that bodies and runs past 2 GiB count right.
struct JobStatus {
    const char* url;
    std::int64_t itemSize;
    std::int64_t itemReceived;
    std::int64_t totalReceived;
    std::int64_t pagesRetrieved;
    std::int64_t pagesTried;
    std::int64_t pending;
    // Items that failed as the exit code counts them: a fetch that failed
    // after its last attempt, a start URL that led nowhere.
    std::int64_t itemsFailed;
};

struct FetchRecord;

// The progress hook of a job's fetch records (`context` is the job): the
// job's own record sends the status with it; a slot's record only while its
// item is the one shown, with the counts of the list as the job last sent them.
void reportItemProgress(void* context, const FetchRecord& record);
// Sets the current item's announced and received sizes and sends the status.
void sendItemStatus(Job* job, std::int64_t size, std::int64_t received);
// Counts a stored item of `bytes` and sends the status.
void countRetrieved(Job* job, std::int64_t bytes);
// Counts a failed item and sends the status.
void countFailed(Job* job);
