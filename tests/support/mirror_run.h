// What the end-to-end mirror tests read from a run of the program: its exit
// code and window lines, the URLs it tried and the servers' status lines; and
// the site texts they write, with the server's port put in.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

struct CrawlRun {
    int exitCode = -1;
    std::vector<std::string> messages; // window lines without their time
};

inline std::vector<std::string> triedUrls(const CrawlRun& run) {
    std::vector<std::string> urls;
    for (const std::string& message : run.messages)
        if (message.rfind("Trying '", 0) == 0 && message.size() > 12)
            urls.push_back(message.substr(8, message.size() - 12));
    return urls;
}

// The server's status lines, whatever HTTP version it answers with.
inline long countStatusLines(const CrawlRun& run, const std::string& code) {
    return std::count_if(run.messages.begin(), run.messages.end(), [&](const std::string& m) {
        return m.rfind("HTTP/", 0) == 0 && m.find(" " + code + " ") != std::string::npos;
    });
}

// `text` with every "PORT" replaced by `port`.
inline std::string withPort(std::string text, const std::string& port) {
    for (std::size_t at = text.find("PORT"); at != std::string::npos; at = text.find("PORT", at))
        text.replace(at, 4, port);
    return text;
}
