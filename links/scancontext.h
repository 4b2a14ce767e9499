// What the readers of a stored page take from the job that stored it.
#pragma once

#include <cstdint>

struct LogSink;
struct Settings;

struct ScanContext {
    const Settings* settings;
    LogSink* log;
    // The page's URL: relative references and the page's server go by it.
    const char* pageUrl;
    // The URL the job started from: the scope of hyperlinks goes by it.
    const char* startUrl;
    // The page's link depth; its references are queued one deeper.
    std::uint32_t depth;
};
