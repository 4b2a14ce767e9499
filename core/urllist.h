// A first-in, first-out queue of URLs that never forgets: a URL is queued in
// its normal form (normalizeUrl), at most once per list, also after it was
// handed out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct UrlIndex; // the text of every node, for constant-time membership

struct UrlNode {
    UrlNode* next;
    std::string url;
    std::uint32_t depth;
    // Redirects from the URL that started the chain to this one; 0 for a
    // start URL or a link.
    std::uint32_t redirects;
};

// A zero-filled list is empty and ready; urlListFree makes it so again. It
// owns its nodes, so it is never copied.
struct UrlList {
    UrlList() = default;
    UrlList(const UrlList&) = delete;
    UrlList& operator=(const UrlList&) = delete;

    UrlNode* head = nullptr;
    UrlNode* tail = nullptr;
    UrlNode* cursor = nullptr; // next node to hand out
    std::uint32_t pending = 0;
    std::uint32_t processed = 0;
    UrlIndex* index = nullptr;
};

UrlNode* urlListAdd(UrlList& list, std::string_view url, std::uint32_t depth);
// urlListAdd of a URL already in its normal form, which is taken as it stands:
// for a caller that normalised it on another thread.
UrlNode* urlListAddNormal(UrlList& list, std::string_view normalUrl, std::uint32_t depth);
// A URL that had its turn in an earlier run of the job: known, so never
// queued, and not handed out. Only while nothing is pending.
void urlListAddDone(UrlList& list, std::string_view normalUrl, std::uint32_t depth);
bool urlListContains(const UrlList& list, std::string_view url);
UrlNode* urlListTake(UrlList& list);
void urlListFree(UrlList& list);
