/*
 * Appends what a page holds to its FoundLinks: URLs with their normal form, the rest as lines
 * without one, and the two debug kinds only when they are kept.
 */
#include "links/foundlinks.h"

#include <cerrno>
#include <utility>

#include "core/url.h"
#include "platform/beneath.h"

void addFound(FoundLinks& found, FoundKind kind, std::string text) {
    switch (kind) {
    case FOUND_NOT_WEB:
    case FOUND_TOO_LONG:
        if (!found.keepDropped)
            return;
        [[fallthrough]];
    case FOUND_UNREADABLE:
    case FOUND_SYMLINK:
        found.links.push_back(FoundLink{kind, std::move(text), {}});
        return;
    case FOUND_LINK:
    case FOUND_IMAGE:
    case FOUND_APPLET:
    case FOUND_REQUISITE:
        break;
    }
    // Taken first, since `text` is moved into the entry below.
    std::string normal = normalizeUrl(text);
    found.links.push_back(FoundLink{kind, std::move(text), std::move(normal)});
}

void noteUnreadablePage(const std::string& root, const std::string& localPath, int error,
                        FoundLinks& found) {
    // When no link can be named, even after ELOOP, the page itself is reported as unreadable.
    std::string link = error == ELOOP ? symlinkBeneath(root, localPath) : std::string();
    if (!link.empty())
        addFound(found, FOUND_SYMLINK, std::move(link));
    else
        addFound(found, FOUND_UNREADABLE, localPath);
}
