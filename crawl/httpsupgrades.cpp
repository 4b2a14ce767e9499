#include "crawl/httpsupgrades.h"

#include <algorithm>
#include <string_view>

#include "core/settings.h"
#include "core/url.h"
#include "engine/log.h"
#include "platform/text.h"

namespace {

bool schemeIs(const UrlParts& parts, std::string_view scheme) {
    return parts.scheme != nullptr && equalsNoCase(parts.scheme, scheme);
}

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
        const auto [at, added] =
            upgrades.origins.emplace(serverKey(source), "https://" + hostHeaderValue(target));
        if (added)
            logWrite(log, LOG_INFO, "Asking '%s' over https from now on: it redirected to https.",
                     hostHeaderValue(source).c_str());
    }
    freeUrlParts(source);
    freeUrlParts(target);
}

void upgradeToHttps(const HttpsUpgrades& upgrades, std::string& url) {
    if (upgrades.origins.empty())
        return;
    UrlParts parts;
    if (parseUrl(url.c_str(), parts) == 0 && parts.host != nullptr && schemeIs(parts, "http")) {
        const auto found = upgrades.origins.find(serverKey(parts));
        if (found != upgrades.origins.end()) {
            // The server is all of the URL up to its path.
            const std::size_t authority = url.find("//") + 2;
            url.replace(0, std::min(url.find('/', authority), url.size()), found->second);
        }
    }
    freeUrlParts(parts);
}
