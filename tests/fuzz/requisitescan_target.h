// The link step with requisites on, over any page or style sheet: whatever it
// queues is an http or https URL in its normal form that fits the long URL
// width, carries no fragment and no line break, and lies one level below the
// page, also when the page's server has moved to https since it was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "core/url.h"
#include "crawl/httpsupgrades.h"
#include "crawl/itemlinks.h"
#include "crawl/job.h"
#include "crawl/linkstep.h"
#include "engine/reply.h"
#include "platform/text.h"
#include "tests/fuzz/targets.h"

inline int fuzzRequisiteScan(const uint8_t* data, size_t size) {
    Settings settings{};
    settings.flags = OPT_FOLLOW_LINKS | SCOPE_NO_CLIMB;
    settings.extensions = "html htm";
    LogSink sink{};
    Job job{};
    job.log = &sink;
    job.settings = &settings;
    job.startUrl = "http://host/a/";
    job.scopeUrl = job.startUrl;
    job.currentUrl = "http://host/a/b/c.html";
    job.currentDepth = 2;
    noteHttpsRedirect(job.httpsUpgrades, nullptr, "http://host/a/", "https://HOST:8443/a/");
    const UrlNode item{nullptr, job.currentUrl, job.currentDepth, 0};
    ReplyInfo reply{};
    reply.status = 200;
    reply.localPath = "/nonexistent/page";
    reply.body = std::string_view(reinterpret_cast<const char*>(data), size);
    for (const char* type : {"text/html", "text/css; charset=windows-1252"}) {
        for (std::uint32_t requisites : {REQUISITES_PAGE_SERVER, REQUISITES_ANY_SERVER}) {
            settings.web.requisites = requisites;
            reply.contentType = type;
            ItemLinks links;
            readItemLinks(settings, item, reply, LOG_NORMAL | LOG_DEBUG, links);
            // The selection moves both forms of a URL; they must stay one URL.
            for (const FoundLink& link : links.found.links) {
                const HttpsOrigin* origin = httpsOriginOf(job.httpsUpgrades, link.text);
                if (link.normal.empty() || origin == nullptr)
                    continue;
                std::string url = link.text;
                std::string normal = link.normal;
                moveToOrigin(url, origin->written);
                moveToOrigin(normal, origin->normal);
                FUZZ_CHECK(normalizeUrl(url) == normal);
            }
            selectItemLinks(&job, links);
        }
    }
    for (UrlNode* node = urlListTake(job.urls); node != nullptr; node = urlListTake(job.urls)) {
        const std::string& url = node->url;
        FUZZ_CHECK(url.size() < LONG_URL_WIDTH);
        FUZZ_CHECK(startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://"));
        FUZZ_CHECK(url.find_first_of(std::string_view("\0\r\n#", 4)) == std::string::npos);
        FUZZ_CHECK(normalizeUrl(url) == url);
        FUZZ_CHECK(node->depth == 3);
    }
    urlListFree(job.urls);
    return 0;
}
