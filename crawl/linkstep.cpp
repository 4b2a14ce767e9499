#include "crawl/linkstep.h"

#include <string>

#include "core/settings.h"
#include "crawl/job.h"
#include "engine/localname.h"
#include "engine/log.h"
#include "engine/mediatype.h"
#include "engine/metadata.h"
#include "engine/reply.h"
#include "links/linkscan.h"
#include "links/requisitescan.h"
#include "platform/text.h"

namespace {

enum ItemForm { FORM_OTHER, FORM_HTML, FORM_CSS };

bool requisitesOn(const Settings& settings) {
    return settings.web.requisites != REQUISITES_NONE;
}

ItemForm formOfType(const Settings& settings, std::string_view contentType) {
    if (isHtmlMediaType(contentType))
        return FORM_HTML;
    if (requisitesOn(settings) && isCssMediaType(contentType))
        return FORM_CSS;
    return FORM_OTHER;
}

// A copy stored without its media type (by an older run, or served without
// one) is known by its name only.
ItemForm formOfName(const Settings& settings, const std::string& localPath) {
    const char* path = localPath.c_str();
    if (endsWithNoCase(path, ".HTML") || endsWithNoCase(path, ".HTM"))
        return FORM_HTML;
    if (requisitesOn(settings) && endsWithNoCase(path, ".CSS"))
        return FORM_CSS;
    return FORM_OTHER;
}

// The default scanner's gate: links or images wanted, and the page above the depth limit.
bool linksWanted(const Job* job, std::uint32_t options) {
    const Settings& settings = *job->settings;
    if ((settings.flags & options) == 0)
        return false;
    return (settings.flags & OPT_MAX_DEPTH) == 0 || job->currentDepth < settings.maxDepth;
}

void upgradeRef(const void* upgrades, std::string& url) {
    upgradeToHttps(*static_cast<const HttpsUpgrades*>(upgrades), url);
}

} // namespace

void scanStoredItem(Job* job, const ReplyInfo& reply) {
    const Settings& settings = *job->settings;
    const std::string contentType =
        reply.status == 200 ? reply.contentType : readStoredContentType(reply.localPath);
    const ItemForm form = reply.status == 200 || !contentType.empty()
                              ? formOfType(settings, contentType)
                              : formOfName(settings, reply.localPath);
    if (form == FORM_OTHER)
        return;
    const bool requisites = requisitesOn(settings);
    if (!requisites && !linksWanted(job, OPT_FOLLOW_LINKS | OPT_IMAGES))
        return;
    logWrite(job->log, LOG_INFO, "Scanning '%s' for links...", job->currentUrl);
    // A copy found unchanged is read as it came, not as link conversion left it.
    const std::string source = storedOriginalPath(reply.localPath);
    const ScanContext scan{job->settings,     job->log,   job->currentUrl,    job->scopeUrl.c_str(),
                           job->currentDepth, upgradeRef, &job->httpsUpgrades};
    if (!requisites) {
        scanPageForLinks(scan, source, job->urls, reply.body);
        return;
    }
    const StoredPage page{source, reply.body, contentType, form == FORM_CSS,
                          linksWanted(job, OPT_FOLLOW_LINKS)};
    scanPageRefs(scan, page, job->urls);
}
