// Resolving and selecting the references of a stored page.
#pragma once

#include <optional>
#include <string>

#include "core/urllist.h"

struct Job;

void scanPageForLinks(Job* job, const std::string& localPath, UrlList& list);
bool isRelativeRef(const char* ref);
// 0 with the absolute URL in `out`; non-zero when it would exceed 499 characters.
int resolveRef(const char* pageUrl, const char* ref, std::string& out);
bool extensionWanted(const char* url, const std::optional<std::string>& extensions);
