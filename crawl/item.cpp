#include "crawl/item.h"

#include <ctime>

#include "core/url.h"
#include "crawl/itemlinks.h"
#include "crawl/job.h"
#include "crawl/jobjournal.h"
#include "crawl/linkstep.h"
#include "crawl/retry.h"
#include "engine/connection.h"
#include "engine/fetch.h"
#include "engine/fetchrecord.h"
#include "engine/localname.h"
#include "engine/metadata.h"
#include "engine/reply.h"

namespace {

const char* orDash(const char* part) {
    return part != nullptr ? part : "-";
}

// Redirects followed from the URL that started a chain; a chain longer than
// this goes on for ever with new URLs each time.
constexpr std::uint32_t MAX_REDIRECTS = 20;

// Only the start URL and the redirects that follow from it have the first
// depth: a link is always one deeper than its page.
bool inStartChain(const Job* job) {
    return job->currentDepth == 1;
}

// True when the redirect is followed.
bool followRedirect(Job* job, const ReplyInfo& reply, std::uint32_t redirects) {
    if (reply.location.empty()) {
        logWrite(job->log, LOG_DEBUG, "* New location is empty.");
        return false;
    }
    // A relative Location is seen from the URL that was asked for; an absolute
    // one is taken as it stands.
    std::string target = reply.location;
    if (!hasScheme(target.c_str()))
        resolveReference(job->currentUrl, reply.location.c_str(), target);
    // Only the user's start URL supplies credentials, never a server's reply.
    takeUserinfo(target);
    if (target.size() >= urlWidth(job->settings->web)) {
        logWrite(job->log, LOG_DEBUG, "* '%s' is too long.", target.c_str());
        return false;
    }
    upgradeToHttps(job->httpsUpgrades, target);
    const char* location = target.c_str();
    // Where the start URL leads becomes the scope, wherever that is.
    const bool startChain = inStartChain(job);
    const bool scopeAll = (job->settings->flags & OPT_SCOPE_MASK) == SCOPE_ALL;
    if (!scopeAll && !startChain && !sameHost(location, job->currentUrl)) {
        logWrite(job->log, LOG_DEBUG, "* New location is on different server.");
        return false;
    }
    if (redirects >= MAX_REDIRECTS) {
        logWrite(job->log, LOG_NORMAL, "Redirected more than %u times, not following '%s'!",
                 MAX_REDIRECTS, location);
        return false;
    }
    logWrite(job->log, LOG_INFO, "Redirected to '%s'.", location);
    noteHttpsRedirect(job->httpsUpgrades, job->log, job->currentUrl, location);
    if (startChain)
        job->scopeUrl = target;
    // A redirect target keeps the depth of the page that redirected.
    UrlNode* added = urlListAdd(job->urls, target, job->currentDepth);
    if (added != nullptr) {
        added->redirects = redirects + 1;
    }
    return true;
}

// The item's local path, and under link conversion the ones an HTML body
// and a style sheet take, by what is stored already; 0, or non-zero after logging.
int placeItem(FetchRecord* fetch, const UrlParts& parts, ReplyInfo& reply) {
    const Settings& settings = *fetch->settings;
    if (mapItemPath(settings, fetch->names, parts, reply.localPath) != 0) {
        logWrite(fetch->log, LOG_NORMAL, "Local path for '%s' is too long!", fetch->currentUrl);
        return 1;
    }
    if (settings.web.convert == 0)
        return 0;
    ItemPaths paths =
        browserItemPaths(settings.dataPath.value_or(""), reply.localPath, fetch->names);
    reply.localPath = std::move(paths.path);
    reply.htmlLocalPath = std::move(paths.htmlPath);
    reply.cssLocalPath = std::move(paths.cssPath);
    return 0;
}

// Under link conversion, notes a page or style sheet that is now on disk.
void notePage(Job* job, const ReplyInfo& reply, const ItemLinks& links) {
    if (job->settings->web.convert != 0 && (links.html || links.styleSheet))
        job->pagesToConvert.push_back({job->currentUrl, reply.localPath, links.html,
                                       reply.status == 304 && reply.stored.referencesKept,
                                       copyContentType(reply)});
}

// What the reply leads to: the counters, a redirect (the item was reached by
// `redirects` of them in a row), the link scan. True when it left a copy on
// disk (stored or found unchanged) or a redirect that is followed.
bool commitReply(Job* job, const ReplyInfo& reply, const ItemLinks& links,
                 std::uint32_t redirects) {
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
        return followRedirect(job, reply, redirects);
    case 304:
        break;
    default:
        return false;
    }
    notePage(job, reply, links);
    if (links.fromJournal) {
        ItemLinks kept = links;
        journalPageReferences(job, job->currentUrl, kept.found);
        selectItemLinks(job, kept);
    } else {
        selectItemLinks(job, links);
    }
    return true;
}

bool isStartUrl(const Job* job, const UrlNode& node) {
    return node.depth == 1 && job->startUrl == node.url;
}

// The item's first attempt and its retries. A server that let a connect run
// out of time is not tried again in the job: each of its items would wait as
// long again for nothing.
ItemFetch fetchAttempts(Job* job, FetchRecord* fetch, const UrlParts& parts, ReplyInfo& reply) {
    const WebSettings& web = fetch->settings->web;
    if (serverSilent(job, parts)) {
        logWrite(fetch->log, LOG_NORMAL, "Not trying '%s': its server did not answer within %u s!",
                 fetch->currentUrl, web.timeout);
        fetch->failure = FETCH_CONNECT_TIMEOUT;
        return ITEM_FAILED;
    }
    // Each attempt starts from the item's place on disk, as the first did.
    const ReplyInfo placed = reply;
    for (std::uint32_t retry = 1;; ++retry) {
        fetch->failure = FETCH_NO_FAILURE;
        if (waitForServer(job, parts) != 0)
            return ITEM_PASSED;
        const bool replied = fetchItem(fetch, parts, reply) == 0;
        noteServerExchange(job, parts);
        if (fetch->failure == FETCH_CONNECT_TIMEOUT)
            noteSilentServer(job, parts);
        const ItemFetch outcome = replied                              ? ITEM_REPLIED
                                  : fetch->failure != FETCH_NO_FAILURE ? ITEM_FAILED
                                                                       : ITEM_PASSED;
        if (retry > web.retries)
            return outcome;
        const auto wait =
            retryWait(fetch->failure, replied ? &reply : nullptr, retry, std::time(nullptr));
        if (!wait)
            return outcome;
        // Stop ends an item that was to go again as it would have ended its
        // next attempt: the item has not failed.
        if (fetch->stopRequested) {
            fetch->failure = FETCH_NO_FAILURE;
            return ITEM_PASSED;
        }
        logWrite(fetch->log, LOG_NORMAL, "Retrying '%s' (%u of %u)...", fetch->currentUrl, retry,
                 web.retries);
        if (wait->count() > 0 && waitOrStop(job, *wait) != 0) {
            fetch->failure = FETCH_NO_FAILURE;
            return ITEM_PASSED;
        }
        // The next attempt goes on with what this one kept.
        const ItemKeeping keeping = reply.keeping;
        reply = placed;
        reply.keeping = keeping;
    }
}

} // namespace

ItemFetch fetchUrl(Job* job, FetchRecord* fetch, const UrlNode& node, ReplyInfo& reply,
                   ItemLinks& links) {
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
    fetch->failure = FETCH_NO_FAILURE;
    ItemFetch fetched = ITEM_FAILED;
    if (!wellFormed || !schemeSupported(parts.scheme)) {
        logWrite(fetch->log, LOG_NORMAL, "'%s' is not a HTTP-URL!", fetch->currentUrl);
    } else if (parts.host == nullptr) {
        logWrite(fetch->log, LOG_NORMAL, "No host name specified!");
    } else if (placeItem(fetch, parts, reply) == 0) {
        if (robotsPermit(job, fetch, parts, isStartUrl(job, node))) {
            fetched = fetchAttempts(job, fetch, parts, reply);
        } else {
            fetched = ITEM_PASSED;
            reply.refusal = ROBOTS_RULE;
        }
    }
    freeUrlParts(parts);
    links = ItemLinks{};
    // The scan's lines go to the job's log at the item's turn; the record's
    // log takes the same levels.
    if (fetched == ITEM_REPLIED)
        readItemLinks(*fetch->settings, node, reply, fetch->log != nullptr ? fetch->log->mask : 0,
                      links);
    return fetched;
}

void announceItem(LogSink* log, const UrlNode& node) {
    logWrite(log, LOG_NORMAL, "Trying '%s'...", node.url.c_str());
}

void beginItem(Job* job, const UrlNode& node, std::int64_t size, std::int64_t received) {
    job->currentUrl = node.url.c_str();
    job->currentDepth = node.depth;
    sendItemStatus(job, size, received);
}

void endItem(Job* job, const UrlNode& node, ItemFetch fetched, FetchFailure failure,
             const ReplyInfo& reply, const ItemLinks& links) {
    UrlNode* lastBefore = job->urls.tail;
    const bool landed = fetched == ITEM_REPLIED && commitReply(job, reply, links, node.redirects);
    // A refusal, Stop and Skip fail nothing, not even the start URL.
    if (failure != FETCH_NO_FAILURE || (isStartUrl(job, node) && fetched != ITEM_PASSED && !landed))
        countFailed(job);
    journalItemEnd(job, node, fetched, failure, reply, links, lastBefore);
}
