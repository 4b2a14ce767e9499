// What a job has learnt of the servers it talks to: the robots.txt of each,
// and when each was last asked, for the wait between two requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>

#include "links/robots.h"

struct Job;
struct UrlParts;

// A Crawl-delay asks for at most this long between two requests.
constexpr std::uint32_t CRAWL_DELAY_CAP_MS = 30000;

struct ServerVisits {
    // By origin ("http://host:port", case folded), once read.
    std::unordered_map<std::string, RobotsRules> robots;
    // By host name (case folded): when the last exchange with it ended.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> lastExchange;
    // A wait sleeps on these, so that Stop ends it at once.
    std::mutex pauseLock;
    std::condition_variable pauseWake;
};

// With robots.txt obeyed: reads the robots.txt of the item's server the first
// time the job meets that server, and says whether the item may be fetched.
// A start URL is always fetched. A refusal is logged.
bool robotsPermit(Job* job, const UrlParts& parts, bool startUrl);
// Waits, when the settings ask for it, until the time between two requests
// has passed since the last exchange with the host of `parts`; non-zero when
// Stop came first.
int waitForServer(Job* job, const UrlParts& parts);
// Notes that an exchange with the host of `parts` has just ended.
void noteServerExchange(Job* job, const UrlParts& parts);
// From the main thread, after the stop flag is set: wakes a wait.
void wakeServerWait(ServerVisits& visits);
