#include "links/linkscan.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/settings.h"
#include "core/url.h"
#include "engine/log.h"
#include "links/tagscan.h"
#include "platform/text.h"

namespace {

bool isExtensionSeparator(char c) {
    return c == ' ' || c == ',' || c == ';';
}

// The reference as it is to be queued, or false when it is not an HTTP reference
// this program can use (logged).
bool absoluteRef(const ScanContext& scan, const char* ref, std::string& resolved) {
    switch (resolveClassicScannerRef(scan.pageUrl, ref, resolved)) {
    case CLASSIC_REF_RESOLVED:
        // A page supplies no credentials: its link is followed without them.
        takeUserinfo(resolved);
        if (wellFormedUrl(resolved.c_str()))
            return true;
        [[fallthrough]];
    case CLASSIC_REF_NOT_WEB:
        logWrite(scan.log, LOG_DEBUG, "* '%s' is not a HTTP link.", ref);
        return false;
    case CLASSIC_REF_TOO_LONG:
        logWrite(scan.log, LOG_DEBUG, "* '%s' is too long.", ref);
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
    TagReader reader{file, false, 0};
    char tag[TAG_TEXT_SIZE];
    char appletBuffer[APPLET_BUFFER_SIZE];
    std::string resolved;
    resolved.reserve(URL_WIDTH);
    std::uint32_t flags = scan.settings->flags;
    while (nextTagText(reader, tag)) {
        const char* ref = nullptr;
        RefKind kind = scanTag(tag, appletBuffer, &ref);
        if (kind == REF_NONE || !kindEnabled(kind, flags))
            continue;
        if (!absoluteRef(scan, ref, resolved))
            continue;
        if (refWanted(scan, kind, resolved.c_str()))
            urlListAdd(list, resolved, scan.depth + 1);
    }
    std::fclose(file);
}

bool extensionWanted(const char* url, const std::optional<std::string>& extensions) {
    if (!extensions)
        return true;
    const char* slash = std::strrchr(url, '/');
    if (slash == nullptr)
        return true;
    const char* dot = std::strrchr(slash, '.');
    if (dot == nullptr)
        return true;
    std::string_view extension(dot + 1);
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
