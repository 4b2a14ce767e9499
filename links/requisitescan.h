// Reading a stored page or style sheet the way a browser does, and choosing
// which of its references the job fetches: hyperlinks by the default scanner's rules,
// requisites (what showing the page takes) by the requisites setting alone.
#pragma once

#include <string>
#include <string_view>

#include "core/urllist.h"

struct Job;

struct StoredPage {
    const std::string& localPath;
    // The bytes when they are still in memory; none: read from localPath.
    std::string_view body;
    // As served, or as kept with the file: gives the charset.
    std::string_view contentType;
    bool styleSheet;
    // Whether the page's hyperlinks are wanted at all (option and depth).
    bool followLinks;
};

// Queues into `list`, with the depth after the job's current one, the wanted
// references of the page; every reference dropped is logged at the debug level.
void scanPageRefs(Job* job, const StoredPage& page, UrlList& list);
