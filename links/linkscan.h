// The default scanner: reading and resolving the references of a stored page.
#pragma once

#include <string>
#include <string_view>

#include "links/foundlinks.h"

struct Settings;

// Adds to `found` every reference of the stored page of a kind the settings
// take, resolved against the page's URL. `page`, when it is given, holds the
// stored bytes, which are then not read from the file.
void readPageLinks(const Settings& settings, const char* pageUrl, const std::string& localPath,
                   std::string_view page, FoundLinks& found);
