// The line of an item whose stored file a symbolic link below the data
// directory stands in the way of: the link is named, not its target.
#pragma once

#include <string>

struct LogSink;

// The line naming `link`, as the user sees it.
void logRefusedSymlink(LogSink* log, const std::string& link);
// Logs the line when `error` is ELOOP, the refusal of a link met on the way
// to `path` below the data directory `root`; whether it did.
bool logSymlinkRefusal(LogSink* log, const std::string& root, const std::string& path, int error);
