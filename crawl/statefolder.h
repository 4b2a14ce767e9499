// The state folder at the root of a data directory, where a run keeps what
// outlives it (the journal). It is opened once, never through a symbolic
// link, and every file in it is reached through the open folder, so a folder
// moved or replaced under the data directory while the run goes on is not
// followed. The open folder also carries the lock that keeps a second run out
// of the data directory.
#pragma once

#include <string>

#include "engine/localname.h"

// The folder of bodies being received, in the state folder.
inline constexpr const char* PART_FILES_FOLDER = "parts";

struct StateFolder {
    int fd = -1;      // the open folder, locked while it is open
    std::string path; // for messages
};

enum class StateFolderOpen {
    Opened,
    // The folder cannot be made, is not this user's own, or is open to others:
    // the run goes without what it would keep there.
    Refused,
    // Another run holds the data directory.
    InUse,
    // There is no state folder, or no data directory (only when opened to read).
    Missing,
};

// Opens the state folder of `dataDir` (empty: the current directory), making
// it with mode 0700 when missing, and takes the run's lock on it. Anything but
// Opened sets `reason` to the line the caller logs.
StateFolderOpen stateFolderOpen(StateFolder& folder, const std::string& dataDir,
                                std::string& reason);
// Opens the state folder of `dataDir` to read what a run keeps there, also
// while a run holds it: never made, and without the lock. Refused on the
// same grounds as stateFolderOpen, which sets `reason`.
StateFolderOpen stateFolderOpenToRead(StateFolder& folder, const std::string& dataDir,
                                      std::string& reason);
// Closes the folder, which gives up the lock.
void stateFolderClose(StateFolder& folder);
// Opens the folder `name` in the state folder, made with mode 0700 when
// missing, which must be this user's alone like the state folder; -1 when it
// cannot be had, and `reason` says why.
int stateSubfolderOpen(const StateFolder& folder, const char* name, std::string& reason);
