// The default scanner: resolving and selecting the references of a stored page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/urllist.h"
#include "links/scancontext.h"

// Queues into `list`, one level deeper than the page, every reference of the
// stored page that the settings want. `page`, when it is given, holds the
// stored bytes, which are then not read from the file.
void scanPageForLinks(const ScanContext& scan, const std::string& localPath, UrlList& list,
                      std::string_view page = {});
// Whether the absolute link `url` is wanted by the scope, judged against the
// start URL, and the extension filter; the reason is logged either way.
bool linkWanted(const ScanContext& scan, const char* url);
// `extensions`: wanted extensions without dots, split at blanks, commas and semicolons.
bool extensionWanted(const char* url, const std::optional<std::string>& extensions);
