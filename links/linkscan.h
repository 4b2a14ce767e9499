// Resolving and selecting the references of a stored page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/urllist.h"

struct Job;

// Queues into `list`, with the depth after the job's current one, every
// reference of the stored page that the job's settings want. `page`, when it
// is given, holds the stored bytes, which are then not read from the file.
void scanPageForLinks(Job* job, const std::string& localPath, UrlList& list,
                      std::string_view page = {});
// Whether the job wants the absolute link `url` by its scope, judged against
// the start URL, and its extension filter; the reason is logged either way.
bool linkWanted(Job* job, const char* url);
// `extensions`: wanted extensions without dots, split at blanks, commas and semicolons.
bool extensionWanted(const char* url, const std::optional<std::string>& extensions);
