#include "links/foundlinks.h"

#include <utility>

#include "core/url.h"

void addFound(FoundLinks& found, FoundKind kind, std::string text) {
    switch (kind) {
    case FOUND_NOT_WEB:
    case FOUND_TOO_LONG:
        if (!found.keepDropped)
            return;
        [[fallthrough]];
    case FOUND_UNREADABLE:
        found.links.push_back(FoundLink{kind, std::move(text), {}});
        return;
    case FOUND_LINK:
    case FOUND_IMAGE:
    case FOUND_APPLET:
    case FOUND_REQUISITE:
        break;
    }
    std::string normal = normalizeUrl(text);
    found.links.push_back(FoundLink{kind, std::move(text), std::move(normal)});
}
