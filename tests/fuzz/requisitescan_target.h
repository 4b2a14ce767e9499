// The link step with requisites on, over any page or style sheet: whatever it
// queues is an http or https URL that fits the long URL width, carries no
// fragment and no line break, and lies one level below the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/settings.h"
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
    ReplyInfo reply{};
    reply.status = 200;
    reply.localPath = "/nonexistent/page";
    reply.body = std::string_view(reinterpret_cast<const char*>(data), size);
    for (const char* type : {"text/html", "text/css; charset=windows-1252"}) {
        for (std::uint32_t requisites : {REQUISITES_PAGE_SERVER, REQUISITES_ANY_SERVER}) {
            settings.web.requisites = requisites;
            reply.contentType = type;
            scanStoredItem(&job, reply);
        }
    }
    for (UrlNode* node = urlListTake(job.urls); node != nullptr; node = urlListTake(job.urls)) {
        const std::string& url = node->url;
        FUZZ_CHECK(url.size() < LONG_URL_WIDTH);
        FUZZ_CHECK(startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://"));
        FUZZ_CHECK(url.find_first_of(std::string_view("\0\r\n#", 4)) == std::string::npos);
        FUZZ_CHECK(node->depth == 3);
    }
    urlListFree(job.urls);
    return 0;
}
