// What a job has learnt of the servers it talks to: the robots.txt of each,
// and when each was last asked, for the wait between two requests. Kept under
// one lock, so that fetches running side by side share it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "crawl/robots.h"

struct FetchRecord;
struct Job;
struct UrlParts;

// A Crawl-delay asks for at most this long between two requests.
constexpr std::uint32_t CRAWL_DELAY_CAP_MS = 30000;

struct ServerVisits {
    std::mutex lock;
    // Signalled when a request ends, a robots.txt has been read, or Stop comes.
    std::condition_variable changed;
    // By origin ("http://host:port", case folded), once read.
    std::unordered_map<std::string, RobotsRules> robots;
    std::unordered_set<std::string> robotsBeingRead;
    // By host name (case folded): when the last exchange with it ended, and
    // the hosts a request is under way to while requests are spaced.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> lastExchange;
    std::unordered_set<std::string> busy;
    // Servers as dialled ("host:port"; the proxy when one is in use) that
    // let a connect run out of time: the job tries them no more.
    std::unordered_set<std::string> silent;
};

// With robots.txt obeyed: reads the robots.txt of the item's server the first
// time the job meets that server, and says whether the item `fetch` is on may
// be fetched; robots.txt is read and the refusal logged with that record.
// A start URL is always fetched.
bool robotsPermit(Job* job, FetchRecord* fetch, const UrlParts& parts, bool startUrl);
// Waits, when the settings ask for it, until no other request to the host of
// `parts` is under way and the time between two requests has passed since
// the last exchange with it; non-zero when Stop came first. Every call is
// followed by noteServerExchange once the exchange is over.
int waitForServer(Job* job, const UrlParts& parts);
// Notes that an exchange with the host of `parts` has just ended.
void noteServerExchange(Job* job, const UrlParts& parts);
// Waits `delay`, or less when Stop comes first; non-zero when it did.
int waitOrStop(Job* job, std::chrono::milliseconds delay);
// Whether a connect to the server that `parts` is dialled through has run out
// of time before, in this job.
bool serverSilent(Job* job, const UrlParts& parts);
// Notes that a connect to the server `parts` is dialled through ran out of time.
void noteSilentServer(Job* job, const UrlParts& parts);
// From the main thread, after the stop flag is set: wakes every wait.
void wakeServerWait(ServerVisits& visits);
