// The store of a job's URL list: the job's list in its journal, which holds
// every URL the job met, in order, and which are still to be fetched. With it
// the list keeps only a window in memory, whatever the size of the site.
#pragma once

struct Job;

// From now on the job's list lets go of what its journal holds; only for a
// job the journal records.
void keepUrlsInJournal(Job* job);
