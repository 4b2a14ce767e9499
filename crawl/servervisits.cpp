/*
 * Decides whether and when a job may talk to a server, from state that its fetches share under one
 * lock. A permission check reads the origin's robots.txt on first need, with the lock released,
 * and leaves the rules for later checks and for the wait between requests. A paced request marks
 * its host busy before it starts, and the note of its end clears the mark and records the time.
 * All waiters sleep on one condition, so a wake-up goes to every one and each tests its own case
 * again.
 */
#include "crawl/servervisits.h"

#include <algorithm>

#include "core/url.h"
#include "crawl/job.h"
#include "crawl/robotsfetch.h"
#include "engine/connection.h"
#include "engine/fetchrecord.h"
#include "engine/log.h"
#include "platform/text.h"

namespace {

std::string folded(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
    return out;
}

// No scheme and no port: the http and https sides of one host are spaced together.
std::string hostKey(const UrlParts& parts) {
    return folded(parts.host != nullptr ? parts.host : "");
}

// A robots.txt speaks for one scheme, host and port.
std::string originOf(const UrlParts& parts) {
    return folded(parts.scheme != nullptr ? parts.scheme : "") + "://" + hostKey(parts) + ":" +
           std::to_string(parts.port);
}

// Obeying robots.txt counts as pacing even with no wait set, since a Crawl-delay may turn up in
// it.
bool pacingOn(const WebSettings& web) {
    return web.wait > 0 || web.robots != 0;
}

// The record the fetches of one job share.
ServerVisits& visitsOf(Job* job) {
    return job->visits;
}

bool stopped(const Job* job) {
    return job->stopRequested != 0;
}

// Must be called without the lock, which waitForServer, noteServerExchange and noteSilentServer
// each take.
RobotsRules readRobots(Job* job, FetchRecord* fetch, const UrlParts& parts,
                       const std::string& origin) {
    if (waitForServer(job, parts) != 0)
        return robotsDisallowAll();
    std::string text;
    const RobotsOutcome outcome = fetchRobotsText(fetch, origin, text);
    noteServerExchange(job, parts);
    if (fetch->failure == FETCH_CONNECT_TIMEOUT)
        noteSilentServer(job, parts);
    // What failed is robots.txt, not the item it was read for.
    fetch->failure = FETCH_NO_FAILURE;
    switch (outcome) {
    case ROBOTS_READ:
        logWrite(fetch->log, LOG_INFO, "Read robots.txt of '%s'.", origin.c_str());
        return parseRobots(text, ROBOTS_PRODUCT_TOKEN);
    case ROBOTS_MISSING:
        logWrite(fetch->log, LOG_INFO, "No robots.txt on '%s': nothing is refused.",
                 origin.c_str());
        return RobotsRules{};
    case ROBOTS_UNREACHABLE:
        break;
    }
    logWrite(fetch->log, LOG_INFO, "Can't read robots.txt of '%s': everything is refused.",
             origin.c_str());
    return robotsDisallowAll();
}

// The rules of the origin, read first when nobody has; none when Stop came
// while another fetch was reading them. Called and left with the lock held.
const RobotsRules* rulesOf(Job* job, FetchRecord* fetch, std::unique_lock<std::mutex>& lock,
                           const UrlParts& parts, const std::string& origin) {
    ServerVisits& visits = visitsOf(job);
    for (;;) {
        const auto found = visits.robots.find(origin);
        // The pointer outlives later insertions, as an unordered_map does not move its elements
        // when it grows.
        if (found != visits.robots.end())
            return &found->second;
        if (stopped(job))
            return nullptr;
        // The insertion succeeds for one fetch alone; that one reads, while others after the same
        // origin sleep on `changed` and then find its rules.
        if (visits.robotsBeingRead.insert(origin).second) {
            lock.unlock();
            RobotsRules rules = readRobots(job, fetch, parts, origin);
            lock.lock();
            // Stored before the mark is erased and under the same lock, so no fetch can see the
            // origin as neither read nor being read.
            visits.robots.emplace(origin, std::move(rules));
            visits.robotsBeingRead.erase(origin);
            visits.changed.notify_all();
        } else {
            visits.changed.wait(lock);
        }
    }
}

// The job's own wait, or else the Crawl-delay of the server's robots.txt.
// Called with the lock held.
std::uint32_t delayFor(Job* job, const UrlParts& parts) {
    const WebSettings& web = job->settings->web;
    if (web.wait > 0)
        return web.wait;
    if (web.robots == 0)
        return 0;
    const ServerVisits& visits = visitsOf(job);
    // While a robots.txt is itself being read its rules are not there yet, so no Crawl-delay
    // applies to that request.
    const auto found = visits.robots.find(originOf(parts));
    if (found == visits.robots.end() || !found->second.crawlDelayMs)
        return 0;
    // A "Crawl-delay: 60" is 60000 ms and is held to 30000; the job's own wait above is not
    // capped.
    return std::min(*found->second.crawlDelayMs, CRAWL_DELAY_CAP_MS);
}

} // namespace

bool robotsPermit(Job* job, FetchRecord* fetch, const UrlParts& parts, bool startUrl) {
    if (job->settings->web.robots == 0)
        return true;
    std::unique_lock lock(visitsOf(job).lock);
    const RobotsRules* rules = rulesOf(job, fetch, lock, parts, originOf(parts));
    if (rules == nullptr)
        return false;
    // A start URL skips the test, not the reading, so its server's Crawl-delay is known from here
    // on.
    if (startUrl)
        return true;
    std::string path = "/";
    if (parts.uri != nullptr)
        path += parts.uri;
    if (robotsAllowed(*rules, path))
        return true;
    lock.unlock();
    logWrite(fetch->log, LOG_INFO, "* '%s' is refused by robots.txt.", fetch->currentUrl);
    return false;
}

int waitForServer(Job* job, const UrlParts& parts) {
    if (!pacingOn(job->settings->web))
        return 0;
    ServerVisits& visits = visitsOf(job);
    std::unique_lock lock(visits.lock);
    const std::uint32_t delay = delayFor(job, parts);
    if (delay == 0)
        return 0;
    const std::string host = hostKey(parts);
    for (;;) {
        if (stopped(job))
            return 1;
        // If a caller left out noteServerExchange, the mark would stay and later paced requests to
        // the host would sleep here until Stop.
        if (visits.busy.count(host) != 0) {
            visits.changed.wait(lock);
            continue;
        }
        const auto last = visits.lastExchange.find(host);
        const auto due = last == visits.lastExchange.end()
                             ? std::chrono::steady_clock::time_point::min()
                             : last->second + std::chrono::milliseconds(delay);
        if (std::chrono::steady_clock::now() >= due) {
            // Marked under the same lock that found the host free, so two waiters woken together
            // cannot both go.
            visits.busy.insert(host);
            return 0;
        }
        visits.changed.wait_until(lock, due);
    }
}

void noteServerExchange(Job* job, const UrlParts& parts) {
    if (!pacingOn(job->settings->web))
        return;
    ServerVisits& visits = visitsOf(job);
    const std::string host = hostKey(parts);
    {
        std::lock_guard guard(visits.lock);
        // Noted even when no delay was known at the start, so that the first item after a
        // robots.txt keeps the Crawl-delay from the end of that reading.
        visits.lastExchange[host] = std::chrono::steady_clock::now();
        visits.busy.erase(host);
    }
    visits.changed.notify_all();
}

int waitOrStop(Job* job, std::chrono::milliseconds delay) {
    ServerVisits& visits = visitsOf(job);
    std::unique_lock lock(visits.lock);
    const auto due = std::chrono::steady_clock::now() + delay;
    // The predicate keeps wake-ups meant for other waiters from ending the wait early; with Stop
    // already set it returns at once.
    return visits.changed.wait_until(lock, due, [job] { return stopped(job); }) ? 1 : 0;
}

bool serverSilent(Job* job, const UrlParts& parts) {
    ServerVisits& visits = visitsOf(job);
    const std::string server = dialledServer(*job->settings, parts);
    std::lock_guard guard(visits.lock);
    return visits.silent.count(server) != 0;
}

void noteSilentServer(Job* job, const UrlParts& parts) {
    ServerVisits& visits = visitsOf(job);
    std::string server = dialledServer(*job->settings, parts);
    std::lock_guard guard(visits.lock);
    visits.silent.insert(std::move(server));
}

void wakeServerWait(ServerVisits& visits) {
    // Taking the lock orders this wake-up after a waiter's test of the flag,
    // or before it: the waiter cannot miss it.
    { std::lock_guard guard(visits.lock); }
    // Each wait on `changed` tests the stop flag when woken, so this one call ends them all.
    visits.changed.notify_all();
}
