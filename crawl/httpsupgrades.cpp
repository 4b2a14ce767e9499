/*
 * Keeps a map from http servers to the https origins they redirected to, and rewrites URLs by it.
 * noteHttpsRedirect fills the map and httpsOriginOf looks it up, both through serverKey, so that
 * they agree on what one server is. upgradeToHttps passes the origin found to moveToOrigin, and
 * leaves the URL unchanged when there is none.
 */
#include "crawl/httpsupgrades.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/settings.h"
#include "core/url.h"
#include "engine/log.h"
#include "platform/text.h"

namespace {

bool schemeIs(const UrlParts& parts, std::string_view scheme) {
    return parts.scheme != nullptr && equalsNoCase(parts.scheme, scheme);
}

// Needs a non-null host, which both callers check first. The port is part of the key, so a
// redirect on port 8080 upgrades nothing on port 80.
std::string serverKey(const UrlParts& parts) {
    std::string key = parts.host;
    std::transform(key.begin(), key.end(), key.begin(), asciiLower);
    return key + ":" + std::to_string(parts.port);
}

} // namespace

void noteHttpsRedirect(HttpsUpgrades& upgrades, LogSink* log, const char* from, const char* to) {
    UrlParts source;
    UrlParts target;
    if (parseUrl(from, source) == 0 && parseUrl(to, target) == 0 && source.host != nullptr &&
        target.host != nullptr && schemeIs(source, "http") && schemeIs(target, "https") &&
        equalsNoCase(source.host, target.host)) {
        const std::string origin = "https://" + hostHeaderValue(target);
        // Without the "/" of its path: a URL moved to it keeps its own.
        std::string normal = normalizeUrl(origin);
        if (normal.ends_with('/'))
            normal.pop_back();
        // The first redirect of a server wins: emplace leaves an existing origin alone.
        const auto [at, added] =
            upgrades.origins.emplace(serverKey(source), HttpsOrigin{origin, std::move(normal)});
        if (added)
            logWrite(log, LOG_INFO, "Asking '%s' over https from now on: it redirected to https.",
                     hostHeaderValue(source).c_str());
    }
    freeUrlParts(source);
    freeUrlParts(target);
}

const HttpsOrigin* httpsOriginOf(const HttpsUpgrades& upgrades, const std::string& url) {
    if (upgrades.origins.empty())
        return nullptr;
    const HttpsOrigin* origin = nullptr;
    UrlParts parts;
    if (parseUrl(url.c_str(), parts) == 0 && parts.host != nullptr && schemeIs(parts, "http")) {
        const auto found = upgrades.origins.find(serverKey(parts));
        if (found != upgrades.origins.end())
            origin = &found->second;
    }
    // The result points into the map, not into the parts, so it outlives them.
    freeUrlParts(parts);
    return origin;
}

void moveToOrigin(std::string& url, const std::string& origin) {
    // The authority ends where its path, query or fragment begins.
    const std::size_t authority = url.find("//") + 2;
    url.replace(0, std::min(url.find_first_of("/?#", authority), url.size()), origin);
}

void upgradeToHttps(const HttpsUpgrades& upgrades, std::string& url) {
    if (const HttpsOrigin* origin = httpsOriginOf(upgrades, url))
        moveToOrigin(url, origin->written);
}
