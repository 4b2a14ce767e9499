// A batch's start URLs as a stream: the command line's URLs and list files in
// their order, each list file read a line at a time as the next URL is asked
// for, and every URL handed out once, in its normal form (normalizeUrl).
// However many there are, only a bounded part of them is in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/seenurls.h"

// A URL argument, or a list file by its path.
struct StartSource {
    bool listFile = false;
    std::string text;
    // A list file that is no plain file (a pipe, a FIFO) cannot be opened
    // twice: it stays open from its check to its turn.
    std::FILE* held = nullptr;
};

// Empty and ready when default-made; startListFree makes it so again.
struct StartList {
    StartList() = default;
    StartList(const StartList&) = delete;
    StartList& operator=(const StartList&) = delete;
    ~StartList();

    std::vector<StartSource> sources;
    std::size_t next = 0;             // the source to read after `reading`
    std::FILE* reading = nullptr;     // the list file being read
    std::string readingPath;          // its path, for messages
    std::optional<std::string> ahead; // read by startListAny, not handed out yet
    SeenUrls seen;
    // A list file that could not be read at its turn, or the set of URLs seen
    // that failed: each was named on standard error, and the batch is not whole.
    bool failed = false;
};

void startListAddUrl(StartList& list, std::string_view url);
// A list file, opened now to tell whether it can be: 0, or 2 when it cannot
// (errno tells why). Its lines are read at its turn.
int startListAddFile(StartList& list, const std::string& path);
// Whether a URL is left to hand out; reads up to the next one, no further.
bool startListAny(StartList& list);
// The next URL not handed out before, or none when every source has been read.
std::optional<std::string> startListTake(StartList& list);
// Closes the list files and the set of URLs seen, and forgets every source.
void startListFree(StartList& list);

// Whether a line of a list file that holds `url` alone gives it back as it
// stands: no comment, line end or NUL in it, no blank at its start or two in
// a row, no carriage return at its end, and not longer than a line is read.
bool listLineHolds(std::string_view url);
// Reduces one NUL-terminated line of a list file, in place, to its URL text:
// leading blanks dropped, cut at the line feed or a ";" comment, each run of
// blanks and tabs kept as its first character. Returns `line`.
char* cleanListLine(char* line);
