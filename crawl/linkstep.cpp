#include "crawl/linkstep.h"

#include <string>

#include "core/settings.h"
#include "core/urllist.h"
#include "crawl/itemlinks.h"
#include "crawl/job.h"
#include "engine/localname.h"
#include "engine/log.h"
#include "engine/mediatype.h"
#include "engine/metadata.h"
#include "engine/reply.h"
#include "engine/symlinkrefusal.h"
#include "links/linkscan.h"
#include "links/linkselect.h"
#include "links/requisitescan.h"
#include "platform/text.h"

namespace {

bool requisitesOn(const Settings& settings) {
    return settings.web.requisites != REQUISITES_NONE;
}

// The default scanner's gate: links or images wanted, and the page above the depth limit.
bool linksWanted(const Settings& settings, std::uint32_t depth, std::uint32_t options) {
    if ((settings.flags & options) == 0)
        return false;
    return (settings.flags & OPT_MAX_DEPTH) == 0 || depth < settings.maxDepth;
}

} // namespace

void noteItemForm(ItemLinks& links, const ReplyInfo& reply, std::string_view contentType) {
    // A copy stored without its media type (by an older run, or served
    // without one) is known by its name only.
    if (reply.status == 200 || !contentType.empty()) {
        links.html = isHtmlMediaType(contentType);
        links.styleSheet = isCssMediaType(contentType);
        return;
    }
    const char* path = reply.localPath.c_str();
    links.html = endsWithNoCase(path, ".HTML") || endsWithNoCase(path, ".HTM");
    links.styleSheet = endsWithNoCase(path, ".CSS");
}

void readItemLinks(const Settings& settings, const UrlNode& node, const ReplyInfo& reply,
                   std::uint32_t logMask, ItemLinks& links) {
    if (reply.status != 200 && reply.status != 304)
        return;
    const std::string root = settings.dataPath.value_or("");
    noteItemForm(links, reply, copyContentType(reply));
    const bool requisites = requisitesOn(settings);
    const bool styleSheet = requisites && links.styleSheet && !links.html;
    if (!links.html && !styleSheet)
        return;
    links.scanned = requisites || linksWanted(settings, node.depth, OPT_FOLLOW_LINKS | OPT_IMAGES);
    // The references of a copy conversion rewrote are the journal's, taken at
    // the item's turn.
    if (reply.status == 304 && reply.stored.referencesKept) {
        links.fromJournal = links.scanned;
        return;
    }
    // Under link conversion every page is read while it holds its server's
    // bytes, so that the journal keeps its references for the copy conversion
    // makes of it.
    if (!links.scanned && settings.web.convert == 0)
        return;
    links.read = true;
    links.found.keepDropped = (logMask & LOG_DEBUG) != 0;
    // A copy found unchanged that an older run converted beside its original
    // is read as it came.
    const std::string source = storedOriginalPath(root, reply.localPath);
    if (!requisites) {
        readPageLinks(settings, node.url.c_str(), source, reply.body, links.found);
        return;
    }
    const StoredPage page{source, reply.body, copyContentType(reply), styleSheet,
                          linksWanted(settings, node.depth, OPT_FOLLOW_LINKS)};
    readStoredRefs(settings, node.url.c_str(), page, links.found);
}

void selectItemLinks(Job* job, const ItemLinks& links) {
    if (!links.scanned)
        return;
    logWrite(job->log, LOG_INFO, "Scanning '%s' for links...", job->currentUrl);
    const ScanContext scan{job->settings, job->log, job->currentUrl, job->scopeUrl.c_str()};
    std::string upgraded;
    std::string upgradedNormal;
    for (const FoundLink& link : links.found.links) {
        switch (link.kind) {
        case FOUND_NOT_WEB:
            logWrite(job->log, LOG_DEBUG, "* '%s' is not a HTTP link.", link.text.c_str());
            continue;
        case FOUND_TOO_LONG:
            logWrite(job->log, LOG_DEBUG, "* '%s' is too long.", link.text.c_str());
            continue;
        case FOUND_UNREADABLE:
            logWrite(job->log, LOG_NORMAL, "Can't open '%s'!", link.text.c_str());
            continue;
        case FOUND_SYMLINK:
            logRefusedSymlink(job->log, link.text);
            continue;
        case FOUND_LINK:
        case FOUND_IMAGE:
        case FOUND_APPLET:
        case FOUND_REQUISITE:
            break;
        }
        // Servers move to https as the job's redirects come, so only now is
        // it known which URL a reference is asked by.
        const std::string* url = &link.text;
        const std::string* normal = &link.normal;
        if (const HttpsOrigin* origin = httpsOriginOf(job->httpsUpgrades, link.text)) {
            upgraded = link.text;
            moveToOrigin(upgraded, origin->written);
            upgradedNormal = link.normal;
            moveToOrigin(upgradedNormal, origin->normal);
            url = &upgraded;
            normal = &upgradedNormal;
        }
        if (foundUrlWanted(scan, link.kind, url->c_str()))
            urlListAddNormal(job->urls, *normal, job->currentDepth + 1);
    }
}
