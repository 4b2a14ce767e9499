// Link selection: which resolved references of a page the job wants, by the
// settings and the scope at the page's turn; the reason is logged either way.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/foundlinks.h"
#include "links/scancontext.h"

// Whether the absolute URL `url`, found as `kind` (one of the URL kinds), is
// wanted.
bool foundUrlWanted(const ScanContext& scan, FoundKind kind, const char* url);
// Whether the absolute link `url` is wanted by the scope, judged against the
// start URL, and the extension filter.
bool linkWanted(const ScanContext& scan, const char* url);
// The extensions of an -E list, split at blanks, commas and semicolons.
std::vector<std::string_view> extensionItems(std::string_view list);
// `extensions`: wanted extensions without dots, split at blanks, commas and semicolons.
bool extensionWanted(const char* url, const std::optional<std::string>& extensions);
