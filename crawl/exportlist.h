// --export-list: the URL lists the journal keeps, handed out as a list file
// that this program, or another crawler, takes as its start URLs.
#pragma once

#include "core/settings.h"
#include "core/startlist.h"

// For each start URL that `startUrls` hands out, in order, the list of the
// latest job with that start URL in the journal of the settings' data
// directory: every URL of it, whatever its state, in the list's order, once
// each, one a line, written whole to `settings.exportList` ("-": standard
// output). The journal is read beside a run that may be crawling there, never
// written. Every start URL without a job, and every URL a list file cannot
// hold, is named on standard error. The exit code: 0, or 2 when the file
// cannot be written, nothing was found to export, or a list file of the start
// URLs could not be read to its end.
int exportJobLists(const Settings& settings, StartList& startUrls);
