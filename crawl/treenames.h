// Which names a data directory's tree takes under link conversion: the form
// it was made with, which the journal records, unless -Z lets the run's form
// take over, and then the stored items move to their names in it.
#pragma once

#include <string>

struct Job;
struct Journal;

// Settles the names the job's items take (Job::names and its fetch record's)
// before its first item is placed, on the job's worker thread: the fetching
// threads read the job's copy alone. Logs a line when the run's form of names
// is not the tree's.
void settleTreeNames(Job* job, Journal* journal, const std::string& dataDir);
