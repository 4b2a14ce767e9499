// The http servers of a job that redirected to https on their own host: the
// job's later references to them are listed, and so asked, over https at
// once, rather than each through a redirect of its own. Only the thread that
// commits the job's items reads and changes it, so it has no lock.
#pragma once

#include <string>
#include <unordered_map>

struct LogSink;

struct HttpsOrigin {
    // "https://host", ":port" when not 443, as the redirect wrote it.
    std::string written;
    // The same in normal form: what a URL in normal form moves to.
    std::string normal;
};

struct HttpsUpgrades {
    // By http server ("host:port", case folded): the https origin it led to.
    std::unordered_map<std::string, HttpsOrigin> origins;
};

// Notes the redirect from `from` to `to`: a redirect from http to https on
// the same host upgrades the http server, which is logged once per server.
void noteHttpsRedirect(HttpsUpgrades& upgrades, LogSink* log, const char* from, const char* to);
// The https origin of the upgraded server of an http `url`; none when it has none.
const HttpsOrigin* httpsOriginOf(const HttpsUpgrades& upgrades, const std::string& url);
// The absolute `url` with its scheme and authority replaced by `origin`.
void moveToOrigin(std::string& url, const std::string& origin);
// An http `url` of an upgraded server becomes the same URL on its https origin.
void upgradeToHttps(const HttpsUpgrades& upgrades, std::string& url);
