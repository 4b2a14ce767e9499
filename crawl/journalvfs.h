// How SQLite reaches the journal's files: through the open state folder, by
// the folder's descriptor, never by a path through the data directory.
#pragma once

#include <string>

// The name of SQLite's file layer for the journal, registered on first use;
// null when SQLite has no unix layer to build it on.
const char* journalVfsName();
// The name under which that layer opens `file` in the folder open as
// `folderFd`. SQLite derives the names of the files beside the database
// (its write-ahead log, its shared memory) from it, so they are reached
// through the folder too.
std::string journalFileName(int folderFd, const std::string& file);
