// A first-in, first-out queue of URLs that never forgets: a URL is queued in
// its normal form (normalizeUrl), at most once per list, also after it was
// handed out. Given a store (a job's journal), the list keeps only a window
// of its URLs in memory and the store the rest, so that its memory does not
// grow with the site.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct UrlIndex;   // the text of every node, for constant-time membership
struct RecentUrls; // texts the list let go of lately, known without the store

// Where a list keeps what it lets go of. It holds every URL the list has held
// once the list says so (urlListSettle), in the list's order, with which of
// them are still to be handed out.
struct UrlStore {
    // Whether the store holds `normalUrl`.
    bool (*holds)(void* context, std::string_view normalUrl);
    // Offers the store's URLs still to be handed out, in the list's order from
    // the first, to `take`, until it answers false.
    void (*queued)(
        void* context,
        const std::function<bool(std::string_view normalUrl, std::uint32_t depth)>& take);
    void* context;
};

// Queued URLs a list with a store keeps in memory: a refill from the store
// brings this many, and past twice as many the list lets the newest go.
inline constexpr std::size_t URL_WINDOW = 10000;
// Texts of let-go URLs kept for their membership without asking the store.
inline constexpr std::size_t URL_RECENT = 50000;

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
    // To hand out, in memory and in the store; handed out.
    std::uint32_t pending = 0;
    std::uint32_t processed = 0;
    UrlIndex* index = nullptr;
    const UrlStore* store = nullptr;
    std::size_t window = URL_WINDOW;
    std::size_t recentLimit = URL_RECENT;
    std::size_t held = 0; // nodes from the cursor on
    // URLs to hand out lie in the store past the nodes in memory.
    bool spilled = false;
    RecentUrls* recent = nullptr;
};

UrlNode* urlListAdd(UrlList& list, std::string_view url, std::uint32_t depth);
// urlListAdd of a URL already in its normal form, which is taken as it stands:
// for a caller that normalised it on another thread.
UrlNode* urlListAddNormal(UrlList& list, std::string_view normalUrl, std::uint32_t depth);
bool urlListContains(const UrlList& list, std::string_view url);
// The next node to hand out, from the store once memory holds none.
UrlNode* urlListTake(UrlList& list);
// The store holds every URL the list has held: nodes before `inUse` (handed
// out and done with) are let go of, and so are nodes to hand out past the
// window, or, while the store holds some to hand out before them, those
// after `lastBefore` (the tail before the last URLs were added).
void urlListSettle(UrlList& list, const UrlNode* inUse, UrlNode* lastBefore);
// From now on the list keeps what it lets go of in `store`.
void urlListKeepIn(UrlList& list, const UrlStore* store);
// A list taken up from its store: `pending` URLs lie there to hand out.
void urlListResume(UrlList& list, std::uint32_t pending);
// The window and the recent texts every list with a store keeps from now on,
// in place of URL_WINDOW and URL_RECENT. For tests of lists that outgrow them.
void setUrlWindow(std::size_t window, std::size_t recent);
void urlListFree(UrlList& list);
