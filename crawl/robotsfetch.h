// Reading a server's robots.txt the way items are fetched (directly or
// through the proxy, with the job's time-out), without storing it.
#pragma once

#include <string>

struct FetchRecord;

enum RobotsOutcome {
    ROBOTS_READ,        // a 2xx reply: `text` holds its first ROBOTS_MAX_BYTES
    ROBOTS_MISSING,     // a 4xx reply, or redirects that lead nowhere: nothing is refused
    ROBOTS_UNREACHABLE, // a 5xx reply or no reply at all: everything is refused
};

// `origin` is "scheme://host:port" without a path.
RobotsOutcome fetchRobotsText(FetchRecord* fetch, const std::string& origin, std::string& text);
