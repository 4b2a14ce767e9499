#include "crawl/item.h"

#include "core/url.h"
#include "crawl/job.h"
#include "crawl/linkstep.h"
#include "engine/connection.h"
#include "engine/fetch.h"
#include "engine/fetchrecord.h"
#include "engine/localname.h"
#include "engine/mediatype.h"
#include "engine/metadata.h"
#include "engine/reply.h"
#include "platform/text.h"

namespace {

const char* orDash(const char* part) {
    return part != nullptr ? part : "-";
}

// Redirects followed from the URL that started a chain; a chain longer than
// this goes on for ever with new URLs each time.
constexpr std::uint32_t MAX_REDIRECTS = 20;

void followRedirect(Job* job, const ReplyInfo& reply, std::uint32_t redirects) {
    if (reply.location.empty()) {
        logWrite(job->log, LOG_DEBUG, "* New location is empty.");
        return;
    }
    // A relative Location is seen from the URL that was asked for; an absolute
    // one is taken as it stands.
    std::string target = reply.location;
    if (!hasScheme(target.c_str()))
        resolveReference(job->currentUrl, reply.location.c_str(), target);
    if (target.size() >= urlWidth(job->settings->web)) {
        logWrite(job->log, LOG_DEBUG, "* '%s' is too long.", target.c_str());
        return;
    }
    const char* location = target.c_str();
    bool scopeAll = (job->settings->flags & OPT_SCOPE_MASK) == SCOPE_ALL;
    if (!scopeAll && !sameHost(location, job->currentUrl)) {
        logWrite(job->log, LOG_DEBUG, "* New location is on different server.");
        return;
    }
    if (redirects >= MAX_REDIRECTS) {
        logWrite(job->log, LOG_NORMAL, "Redirected more than %u times, not following '%s'!",
                 MAX_REDIRECTS, location);
        return;
    }
    logWrite(job->log, LOG_INFO, "Redirected to '%s'.", location);
    // A redirect target keeps the depth of the page that redirected.
    UrlNode* added = urlListAdd(job->urls, target, job->currentDepth);
    if (added != nullptr) {
        added->redirects = redirects + 1;
    }
}

// The item's local path, and under link conversion the ones an HTML body
// and a style sheet take, by what is stored already; 0, or non-zero after logging.
int placeItem(FetchRecord* fetch, const UrlParts& parts, ReplyInfo& reply) {
    const Settings& settings = *fetch->settings;
    if (mapItemPath(settings, parts, reply.localPath) != 0) {
        logWrite(fetch->log, LOG_NORMAL, "Local path for '%s' is too long!", fetch->currentUrl);
        return 1;
    }
    if (settings.web.convert == 0)
        return 0;
    ItemPaths paths = browserItemPaths(reply.localPath);
    reply.localPath = std::move(paths.path);
    reply.htmlLocalPath = std::move(paths.htmlPath);
    reply.cssLocalPath = std::move(paths.cssPath);
    return 0;
}

// Under link conversion, notes a page or style sheet that is now on disk.
void notePage(Job* job, const ReplyInfo& reply) {
    if (job->settings->web.convert == 0)
        return;
    // A copy found unchanged is known by the media type kept with it, or
    // when it has none by its name.
    const std::string type =
        reply.status == 200 ? reply.contentType : readStoredContentType(reply.localPath);
    const char* name = reply.localPath.c_str();
    const bool byType = reply.status == 200 || !type.empty();
    const bool html = byType ? isHtmlMediaType(type)
                             : endsWithNoCase(name, ".HTML") || endsWithNoCase(name, ".HTM");
    const bool css = byType ? isCssMediaType(type) : endsWithNoCase(name, ".CSS") != 0;
    if (html || css)
        job->pagesToConvert.push_back({job->currentUrl, reply.localPath, html});
}

} // namespace

bool fetchUrl(Job* job, FetchRecord* fetch, const UrlNode& node, ReplyInfo& reply) {
    fetch->currentUrl = node.url.c_str();
    fetch->itemSize = 0;
    fetch->itemReceived = 0;
    UrlParts parts;
    const bool wellFormed = parseUrl(fetch->currentUrl, parts) == 0;
    logWrite(fetch->log, LOG_DEBUG, "* Schema: %s", orDash(parts.scheme));
    logWrite(fetch->log, LOG_DEBUG, "* Host: %s", orDash(parts.host));
    logWrite(fetch->log, LOG_DEBUG, "* Port: %d", parts.port);
    logWrite(fetch->log, LOG_DEBUG, "* URI: %s", orDash(parts.uri));
    logWrite(fetch->log, LOG_DEBUG, "* Fragment: %s", orDash(parts.fragment));
    bool fetched = false;
    if (!wellFormed || !schemeSupported(parts.scheme)) {
        logWrite(fetch->log, LOG_NORMAL, "'%s' is not a HTTP-URL!", fetch->currentUrl);
    } else if (parts.host == nullptr) {
        logWrite(fetch->log, LOG_NORMAL, "No host name specified!");
    } else if (placeItem(fetch, parts, reply) == 0 &&
               robotsPermit(job, fetch, parts, node.depth == 1 && job->startUrl == node.url) &&
               waitForServer(job, parts) == 0) {
        fetched = fetchItem(fetch, parts, reply) == 0;
        noteServerExchange(job, parts);
    }
    freeUrlParts(parts);
    return fetched;
}

void beginItem(Job* job, const UrlNode& node, std::int64_t size, std::int64_t received) {
    job->currentUrl = node.url.c_str();
    job->currentDepth = node.depth;
    logWrite(job->log, LOG_NORMAL, "Trying '%s'...", job->currentUrl);
    sendItemStatus(job, size, received);
}

void commitReply(Job* job, const ReplyInfo& reply, std::uint32_t redirects) {
    switch (reply.status) {
    case 200:
        countRetrieved(job, reply.contentLength);
        break;
    case 300:
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        followRedirect(job, reply, redirects);
        return;
    case 304:
        break;
    default:
        return;
    }
    notePage(job, reply);
    scanStoredItem(job, reply);
}
