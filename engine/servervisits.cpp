/*
 * Decides whether and when a job may ask a server for an item. robotsPermit looks up the rules of
 * the item's origin and on the first meeting fetches them through readRobots. waitForServer sleeps
 * before a request and noteServerExchange stores the time after it, so the pause runs from the end
 * of one exchange to the start of the next. Rules are kept by scheme, host and port, but times by
 * host alone, so two ports of one host share a pause.
 */
#include "engine/servervisits.h"

#include <algorithm>

#include "engine/job.h"
#include "engine/log.h"
#include "engine/robotsfetch.h"
#include "engine/url.h"
#include "platform/text.h"

namespace {

std::string folded(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
    return out;
}

std::string hostKey(const UrlParts& parts) {
    return folded(parts.host != nullptr ? parts.host : "");
}

// A robots.txt speaks for one scheme, host and port.
std::string originOf(const UrlParts& parts) {
    return folded(parts.scheme != nullptr ? parts.scheme : "") + "://" + hostKey(parts) + ":" +
           std::to_string(parts.port);
}

// Wider than a delay above zero: with robots.txt obeyed, the time of the robots.txt exchange must
// already be stored when the Crawl-delay it brings first applies.
bool pacingOn(const WebSettings& web) {
    return web.wait > 0 || web.robots != 0;
}

RobotsRules readRobots(Job* job, const UrlParts& parts, const std::string& origin) {
    // The origin is not in the map yet, so only the job's own wait can delay this request, not a
    // Crawl-delay.
    if (waitForServer(job, parts) != 0)
        return robotsDisallowAll();
    std::string text;
    const RobotsOutcome outcome = fetchRobotsText(job, origin, text);
    noteServerExchange(job, parts);
    switch (outcome) {
    case ROBOTS_READ:
        logWrite(job->log, LOG_INFO, "Read robots.txt of '%s'.", origin.c_str());
        return parseRobots(text, ROBOTS_PRODUCT_TOKEN);
    case ROBOTS_MISSING:
        logWrite(job->log, LOG_INFO, "No robots.txt on '%s': nothing is refused.", origin.c_str());
        return RobotsRules{};
    case ROBOTS_UNREACHABLE:
        break;
    }
    logWrite(job->log, LOG_INFO, "Can't read robots.txt of '%s': everything is refused.",
             origin.c_str());
    return robotsDisallowAll();
}

// The job's own wait, or else the Crawl-delay of the server's robots.txt.
std::uint32_t delayFor(Job* job, const UrlParts& parts) {
    const WebSettings& web = job->settings->web;
    if (web.wait > 0)
        return web.wait;
    if (web.robots == 0)
        return 0;
    const auto found = job->visits.robots.find(originOf(parts));
    if (found == job->visits.robots.end() || !found->second.crawlDelayMs)
        return 0;
    // A Crawl-delay of 120000 ms gives 30000, one of 5000 stays. The job's own wait, returned
    // above, is not capped.
    return std::min(*found->second.crawlDelayMs, CRAWL_DELAY_CAP_MS);
}

} // namespace

bool robotsPermit(Job* job, const UrlParts& parts, bool startUrl) {
    if (job->settings->web.robots == 0)
        return true;
    const std::string origin = originOf(parts);
    auto found = job->visits.robots.find(origin);
    if (found == job->visits.robots.end())
        found = job->visits.robots.emplace(origin, readRobots(job, parts, origin)).first;
    // Tested only once the rules are in the map: delayFor looks there, so a start URL's request
    // keeps the Crawl-delay too.
    if (startUrl)
        return true;
    // parseUrl cuts the slash after the host, so a uri of "a/b" is matched as "/a/b" and an absent
    // one as "/".
    std::string path = "/";
    if (parts.uri != nullptr)
        path += parts.uri;
    if (robotsAllowed(found->second, path))
        return true;
    logWrite(job->log, LOG_INFO, "* '%s' is refused by robots.txt.", job->currentUrl);
    return false;
}

int waitForServer(Job* job, const UrlParts& parts) {
    const std::uint32_t delay = delayFor(job, parts);
    if (delay == 0)
        return 0;
    const auto last = job->visits.lastExchange.find(hostKey(parts));
    if (last == job->visits.lastExchange.end())
        return 0;
    // Time already gone by counts: with a delay of 1000 ms and an exchange that ended 400 ms ago,
    // the sleep lasts 600 ms. A spurious wake-up goes back to sleep until the same deadline.
    const auto deadline = last->second + std::chrono::milliseconds(delay);
    std::unique_lock lock(job->visits.pauseLock);
    job->visits.pauseWake.wait_until(lock, deadline, [job] { return job->stopRequested != 0; });
    return job->stopRequested != 0 ? 1 : 0;
}

void noteServerExchange(Job* job, const UrlParts& parts) {
    if (pacingOn(job->settings->web))
        job->visits.lastExchange[hostKey(parts)] = std::chrono::steady_clock::now();
}

void wakeServerWait(ServerVisits& visits) {
    // Taking the lock orders this wake-up after a waiter's test of the flag,
    // or before it: the waiter cannot miss it.
    { std::lock_guard guard(visits.pauseLock); }
    visits.pauseWake.notify_all();
}
