// Fetching ahead over persistent connections: up to n items of each server
// of a job's list in flight at once, each committed (its links, its
// redirect, its counters) in the order of the list, and each showing its
// lines when its turn has come, so that what a run finds, stores and logs
// does not depend on which reply comes first.
#pragma once

#include <cstdint>

struct Job;

// The per-URL loop of a job with `connections` (1 to 16) to each server.
void processUrlsAhead(Job* job, std::uint32_t connections);
