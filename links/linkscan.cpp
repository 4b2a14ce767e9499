#include "links/linkscan.h"

#include <cstdio>
#include <string_view>

#include "core/settings.h"
#include "core/url.h"
#include "engine/log.h"
#include "links/reftarget.h"
#include "links/tagscan.h"
#include "platform/text.h"

namespace {

bool isExtensionSeparator(char c) {
    return c == ' ' || c == ',' || c == ';';
}

// The reference as it is to be queued, or false when it names nothing this
// program can fetch (logged, but for the page itself).
bool absoluteRef(const ScanContext& scan, const std::string& ref, std::string& resolved) {
    switch (resolveRefTarget(scan.pageUrl, ref, urlWidth(scan.settings->web), resolved)) {
    case TARGET_URL:
        return true;
    case TARGET_SELF:
        return false;
    case TARGET_NOT_WEB:
        logWrite(scan.log, LOG_DEBUG, "* '%s' is not a HTTP link.", ref.c_str());
        return false;
    case TARGET_TOO_LONG:
        logWrite(scan.log, LOG_DEBUG, "* '%s' is too long.", ref.c_str());
        return false;
    }
    return false;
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

bool kindEnabled(RefKind kind, std::uint32_t flags) {
    switch (kind) {
    case REF_LINK:
        return (flags & OPT_FOLLOW_LINKS) != 0;
    case REF_IMAGE:
        return (flags & OPT_IMAGES) != 0;
    case REF_APPLET:
        return (flags & OPT_APPLETS) != 0;
    case REF_NONE:
        break;
    }
    return false;
}

bool refWanted(const ScanContext& scan, RefKind kind, const char* url) {
    if (kind == REF_LINK)
        return linkWanted(scan, url);
    if (kind == REF_IMAGE)
        return embeddedWanted(scan, url, OPT_IMAGES_ANY_SERVER, false);
    return embeddedWanted(scan, url, OPT_APPLETS_ANY_SERVER, true);
}

} // namespace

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

void scanPageForLinks(const ScanContext& scan, const std::string& localPath, UrlList& list,
                      std::string_view page) {
    if (page.data() != nullptr && page.empty()) {
        return;
    }
    // The page just received is still in memory: no need to read it back.
    std::FILE* file = page.data() != nullptr
                          ? fmemopen(const_cast<char*>(page.data()), page.size(), "r")
                          : nullptr;
    if (file == nullptr) {
        file = std::fopen(localPath.c_str(), "r");
    }
    if (file == nullptr) {
        logWrite(scan.log, LOG_NORMAL, "Can't open '%s'!", localPath.c_str());
        return;
    }
    std::string tag;
    std::string ref;
    std::string resolved;
    const std::uint32_t flags = scan.settings->flags;
    while (nextTagText(file, tag)) {
        const RefKind kind = scanTag(tag, ref);
        if (kind == REF_NONE || !kindEnabled(kind, flags))
            continue;
        if (!absoluteRef(scan, ref, resolved))
            continue;
        rewriteRef(scan, resolved);
        if (refWanted(scan, kind, resolved.c_str()))
            urlListAdd(list, resolved, scan.depth + 1);
    }
    std::fclose(file);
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
    std::string_view extension = path.substr(dot + 1);
    std::string_view list(*extensions);
    std::size_t at = 0;
    while (at < list.size()) {
        if (isExtensionSeparator(list[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < list.size() && !isExtensionSeparator(list[end]))
            ++end;
        std::string_view item = list.substr(at, end - at);
        if (equalsNoCase(item, extension))
            return true;
        at = end;
    }
    return false;
}
