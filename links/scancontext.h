// What the readers of a stored page take from the job that stored it.
#pragma once

#include <cstdint>
#include <string>

struct LogSink;
struct Settings;

struct ScanContext {
    const Settings* settings;
    LogSink* log;
    // The page's URL: relative references and the page's server go by it.
    const char* pageUrl;
    // The URL the job started from, or where its redirects led: the scope of
    // hyperlinks goes by it.
    const char* startUrl;
    // The page's link depth; its references are queued one deeper.
    std::uint32_t depth;
    // Changes each absolute reference before it is judged and queued (to the
    // scheme its server is asked by); none: references are taken as resolved.
    void (*rewriteRef)(const void* owner, std::string& url) = nullptr;
    const void* rewriteOwner = nullptr;
};

inline void rewriteRef(const ScanContext& scan, std::string& url) {
    if (scan.rewriteRef != nullptr)
        scan.rewriteRef(scan.rewriteOwner, url);
}
