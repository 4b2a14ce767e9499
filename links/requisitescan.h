// Reading a stored page or style sheet the way a browser does: its
// hyperlinks, for the default scanner's rules, and its requisites (what
// showing the page takes), for the requisites setting alone.
#pragma once

#include <string>
#include <string_view>

#include "links/foundlinks.h"

struct Settings;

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

// Adds to `found` the page's requisites, and its hyperlinks when they are
// wanted, resolved against the page's URL or its BASE.
void readStoredRefs(const Settings& settings, const char* pageUrl, const StoredPage& page,
                    FoundLinks& found);
