// What the selection of a stored page's references takes from the job at the
// page's turn.
#pragma once

struct LogSink;
struct Settings;

struct ScanContext {
    const Settings* settings;
    LogSink* log;
    // The page's URL: images, applets and requisites go by the page's server.
    const char* pageUrl;
    // The URL the job started from, or where its redirects led: the scope of
    // hyperlinks goes by it.
    const char* startUrl;
};
