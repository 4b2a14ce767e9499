#include "links/linkscan.h"

void scanPageForLinks(Job*, const std::string&, UrlList&) {}

bool isRelativeRef(const char*) { return true; }

int resolveRef(const char* pageUrl, const char*, std::string& out)
{
    out = pageUrl;
    return 0;
}

bool extensionWanted(const char*, const std::optional<std::string>&) { return true; }
