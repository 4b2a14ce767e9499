#include "links/linkselect.h"

#include <string_view>
#include <vector>

#include "core/settings.h"
#include "core/url.h"
#include "engine/log.h"
#include "platform/text.h"

namespace {

bool isExtensionSeparator(char c) {
    return c == ' ' || c == ',' || c == ';';
}

// Images and applets belong to the page that shows them, so they are judged against its host.
bool embeddedWanted(const ScanContext& scan, const char* url, std::uint32_t anyServerOption,
                    bool applet) {
    if (sameHost(scan.pageUrl, url) == 0 && (scan.settings->flags & anyServerOption) == 0) {
        logWrite(scan.log, LOG_DEBUG, "* '%s' is on different host.", url);
        return false;
    }
    if (applet)
        logWrite(scan.log, LOG_DEBUG, "* Want applet '%s'!", url);
    else
        logWrite(scan.log, LOG_DEBUG, "* Want image '%s'!", url);
    return true;
}

// A requisite belongs to the page that needs it: neither the link scope, the
// depth limit nor the extension and image options apply to it.
bool requisiteWanted(const ScanContext& scan, const char* url) {
    if (scan.settings->web.requisites == REQUISITES_PAGE_SERVER &&
        sameHost(scan.pageUrl, url) == 0) {
        logWrite(scan.log, LOG_DEBUG, "* '%s' is on different host.", url);
        return false;
    }
    logWrite(scan.log, LOG_DEBUG, "* Want requisite '%s'!", url);
    return true;
}

} // namespace

bool foundUrlWanted(const ScanContext& scan, FoundKind kind, const char* url) {
    switch (kind) {
    case FOUND_LINK:
        return linkWanted(scan, url);
    case FOUND_IMAGE:
        return embeddedWanted(scan, url, OPT_IMAGES_ANY_SERVER, false);
    case FOUND_APPLET:
        return embeddedWanted(scan, url, OPT_APPLETS_ANY_SERVER, true);
    case FOUND_REQUISITE:
        return requisiteWanted(scan, url);
    case FOUND_NOT_WEB:
    case FOUND_TOO_LONG:
    case FOUND_UNREADABLE:
    case FOUND_SYMLINK:
        break;
    }
    return false;
}

// Links are judged against where the job started, not the page they stand on.
bool linkWanted(const ScanContext& scan, const char* url) {
    std::uint32_t scope = scan.settings->flags & OPT_SCOPE_MASK;
    const char* start = scan.startUrl;
    if (scope == SCOPE_SAME_SERVER || scope == SCOPE_NO_CLIMB) {
        if (sameHost(start, url) == 0) {
            logWrite(scan.log, LOG_DEBUG, "* '%s' is on different host.", url);
            return false;
        }
        // http and https of one host are one server, so one tree to stay in.
        if (scope == SCOPE_NO_CLIMB &&
            withinDirectory(start + webSchemeLength(start), url + webSchemeLength(url)) == 0) {
            logWrite(scan.log, LOG_DEBUG, "* '%s' is upward.", url);
            return false;
        }
    } else if (scope != SCOPE_ALL) {
        return false;
    }
    if (!extensionWanted(url, scan.settings->extensions)) {
        logWrite(scan.log, LOG_DEBUG, "* '%s' has unwanted extension.", url);
        return false;
    }
    logWrite(scan.log, LOG_DEBUG, "* Want link '%s'!", url);
    return true;
}

std::vector<std::string_view> extensionItems(std::string_view list) {
    std::vector<std::string_view> items;
    std::size_t at = 0;
    while (at < list.size()) {
        if (isExtensionSeparator(list[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < list.size() && !isExtensionSeparator(list[end]))
            ++end;
        items.push_back(list.substr(at, end - at));
        at = end;
    }
    return items;
}

bool extensionWanted(const char* url, const std::optional<std::string>& extensions) {
    if (!extensions)
        return true;
    // The path alone: a query or a fragment names no file.
    UrlParts parts;
    parseUrl(url, parts);
    std::string_view path = parts.uri != nullptr ? parts.uri : "";
    path = path.substr(0, path.find('?'));
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
        return true;
    const std::string_view extension = path.substr(dot + 1);
    for (std::string_view item : extensionItems(*extensions)) {
        if (equalsNoCase(item, extension))
            return true;
    }
    return false;
}
