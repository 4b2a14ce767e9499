// The command line: options that change Settings for one run, and start URLs
// given directly or in @ list files.
#pragma once

#include <string>
#include <string_view>

#include "core/settings.h"
#include "core/startlist.h"

// parseCommandLine's answer for "--help" and "--version": the text asked for
// is on standard output, and the program ends with 0 without a window and
// without writing the profile.
constexpr int CMDLINE_ANSWERED = -1;

// 0 when every argument was applied; 1 at the first malformed option, 2 when a
// list file cannot be opened. Processing stops at the first failure, which is
// reported in one line on standard error, and at "--help" or "--version"
// (CMDLINE_ANSWERED). argv[0] is skipped. The start URLs and list files go to
// `list` in their order; a list file's lines are read only as the batch runs.
int parseCommandLine(int argc, char** argv, Settings& settings, StartList& list);
