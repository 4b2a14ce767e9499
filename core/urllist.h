// A first-in, first-out queue of URLs that never forgets: a URL (compared
// ignoring case) is queued at most once per list, also after it was handed out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct UrlIndex; // case-folded URLs of every node, for constant-time membership

struct UrlNode {
    UrlNode* next;
    std::string url;
    std::uint32_t depth;
};

// A zero-filled list is empty and ready; urlListFree makes it so again.
struct UrlList {
    UrlNode* head;
    UrlNode* tail;
    UrlNode* cursor; // next node to hand out
    std::uint32_t pending;
    std::uint32_t processed;
    UrlIndex* index;
};

UrlNode* urlListAdd(UrlList& list, std::string_view url, std::uint32_t depth);
bool urlListContains(const UrlList& list, std::string_view url);
UrlNode* urlListTake(UrlList& list);
void urlListFree(UrlList& list);
