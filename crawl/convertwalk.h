// The last step of a job under link conversion: every page and style sheet
// it stored or found unchanged, rewritten on disk.
#pragma once

struct Job;

// Rewrites every page and style sheet of the job's list, each through a
// temporary file and a rename, its original bytes kept beside it; logs the
// count.
void convertStoredPages(Job* job);
