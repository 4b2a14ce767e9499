// Adds 1,000,000 distinct URLs to one list, then the same URLs again in
// another form (all duplicates: scheme and host in capitals, the default port,
// a dot segment), and prints the time of each phase and the peak memory of the
// process.
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>

#include "core/urllist.h"

namespace {

constexpr int URL_COUNT = 1000000;

std::string urlFor(int i, bool otherForm) {
    std::string url = otherForm ? "HTTP://WWW.EXAMPLE.COM:80/site/./section"
                                : "http://www.example.com/site/section";
    url += std::to_string(i % 1000);
    url += "/page";
    url += std::to_string(i);
    url += ".html";
    return url;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main() {
    UrlList list{};
    // The time of each phase includes building the strings in urlFor, so the figures per URL are a
    // little above the cost of urlListAdd itself.
    auto start = std::chrono::steady_clock::now();
    int added = 0;
    for (int i = 0; i < URL_COUNT; ++i)
        added += urlListAdd(list, urlFor(i, false), 1) != nullptr;
    double distinct = secondsSince(start);

    start = std::chrono::steady_clock::now();
    // Here a null result is the success being counted: the list refused a URL it already holds.
    int duplicates = 0;
    for (int i = 0; i < URL_COUNT; ++i)
        duplicates += urlListAdd(list, urlFor(i, true), 1) == nullptr;
    double again = secondsSince(start);

    rusage usage{};
    // ru_maxrss is the peak over the life of the process, in KiB on Linux, so it covers both
    // phases.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("distinct URLs added:   %d in %.3f s (%.0f ns each)\n", added, distinct,
                distinct * 1e9 / URL_COUNT);
    std::printf("duplicates refused:    %d in %.3f s (%.0f ns each)\n", duplicates, again,
                again * 1e9 / URL_COUNT);
    std::printf("nodes in the list:     %u\n", list.pending);
    std::printf("peak memory (maxrss):  %ld KiB\n", usage.ru_maxrss);
    urlListFree(list);
    // The exit code makes the run a check too: it is 0 only if every first add succeeded and every
    // repeat was refused.
    return added == URL_COUNT && duplicates == URL_COUNT ? 0 : 1;
}
