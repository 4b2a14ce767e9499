// The command line: options that change Settings for one run, and start URLs
// given directly or in @ list files.
#pragma once

#include <string>
#include <string_view>

#include "core/settings.h"
#include "core/urllist.h"

// parseCommandLine's answer for "--help" and "--version": the text asked for
// is on standard output, and the program ends with 0 without a window and
// without writing the profile.
constexpr int CMDLINE_ANSWERED = -1;

// 0 when every argument was applied; 1 at the first malformed option, 2 when a
// list file cannot be opened. Processing stops at the first failure, which is
// reported in one line on standard error, and at "--help" or "--version"
// (CMDLINE_ANSWERED). argv[0] is skipped.
int parseCommandLine(int argc, char** argv, Settings& settings, UrlList& list);
// Adds every URL of a list file with depth 1: 0 when the file was read (also when
// it held no URL), 2 when it cannot be opened (errno tells why).
int readUrlFile(const std::string& path, UrlList& list);
// Whether a line of a list file that holds `url` alone gives it back as it
// stands: no comment, line end or NUL in it, no blank at its start or two in
// a row, no carriage return at its end, and not longer than a line is read.
bool listLineHolds(std::string_view url);
// Reduces one NUL-terminated line of a list file, in place, to its URL text:
// leading blanks dropped, cut at the line feed or a ";" comment, each run of
// blanks and tabs kept as its first character. Returns `line`.
char* cleanListLine(char* line);
