#include "core/urllist.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/url.h"

namespace {

std::string_view keyOf(std::string_view url) {
    return url;
}
std::string_view keyOf(const UrlNode* node) {
    return node->url;
}

// The index holds the nodes themselves and hashes their texts on the fly, so
// every URL is kept once (in its node); the texts are normal forms, so equal
// texts are one URL.
struct KeyHash {
    using is_transparent = void;
    template <typename T> std::size_t operator()(const T& item) const {
        return std::hash<std::string_view>{}(keyOf(item));
    }
};

struct KeyEqual {
    using is_transparent = void;
    template <typename A, typename B> bool operator()(const A& a, const B& b) const {
        return keyOf(a) == keyOf(b);
    }
};

} // namespace

struct UrlIndex {
    std::unordered_set<const UrlNode*, KeyHash, KeyEqual> nodes;
};

// The oldest goes first; the set points into the deque's texts, which stay
// where they are while others are added and removed at the ends.
struct RecentUrls {
    std::deque<std::string> order;
    std::unordered_set<std::string_view> texts;
};

namespace {

std::size_t windowInForce = URL_WINDOW;
std::size_t recentInForce = URL_RECENT;

bool holds(const UrlList& list, std::string_view normalUrl) {
    return list.index != nullptr && list.index->nodes.find(normalUrl) != list.index->nodes.end();
}

// Known to the list: in memory, let go of lately, or in the store.
bool knows(const UrlList& list, std::string_view normalUrl) {
    if (holds(list, normalUrl))
        return true;
    if (list.store == nullptr)
        return false;
    if (list.recent != nullptr && list.recent->texts.contains(normalUrl))
        return true;
    return list.store->holds(list.store->context, normalUrl);
}

void remember(UrlList& list, std::string url) {
    if (list.recent == nullptr)
        list.recent = new RecentUrls{};
    RecentUrls& recent = *list.recent;
    if (recent.order.size() >= list.recentLimit) {
        recent.texts.erase(recent.order.front());
        recent.order.pop_front();
    }
    recent.order.push_back(std::move(url));
    recent.texts.insert(recent.order.back());
}

// Lets go of a node no other node leads to any more.
void release(UrlList& list, UrlNode* node) {
    list.index->nodes.erase(node);
    remember(list, std::move(node->url));
    delete node;
}

UrlNode* append(UrlList& list, std::string_view normalUrl, std::uint32_t depth) {
    if (list.index == nullptr)
        list.index = new UrlIndex{};
    auto node = std::make_unique<UrlNode>(UrlNode{nullptr, std::string(normalUrl), depth, 0});
    list.index->nodes.insert(node.get());
    UrlNode* added = node.release();
    if (list.tail != nullptr) {
        list.tail->next = added;
        list.tail = added;
        if (list.cursor == nullptr)
            list.cursor = added;
    } else {
        list.head = added;
        list.tail = added;
        list.cursor = added;
    }
    ++list.held;
    return added;
}

// The store's next URLs to hand out, skipping those memory holds (handed out
// and not yet done with); it holds more when the window filled first.
void refill(UrlList& list) {
    bool more = false;
    list.store->queued(list.store->context, [&](std::string_view url, std::uint32_t depth) {
        if (list.held >= list.window) {
            more = true;
            return false;
        }
        if (!holds(list, url))
            append(list, url, depth);
        return true;
    });
    list.spilled = more;
}

// Lets go of the nodes after `last` (none: all of them), which are all still
// to hand out.
void dropAfter(UrlList& list, UrlNode* last) {
    UrlNode* node = last != nullptr ? last->next : list.head;
    while (node != nullptr) {
        UrlNode* next = node->next;
        if (node == list.cursor)
            list.cursor = nullptr;
        --list.held;
        release(list, node);
        node = next;
    }
    if (last != nullptr)
        last->next = nullptr;
    else
        list.head = nullptr;
    list.tail = last;
}

} // namespace

bool urlListContains(const UrlList& list, std::string_view url) {
    return knows(list, normalizeUrl(url));
}

UrlNode* urlListAdd(UrlList& list, std::string_view url, std::uint32_t depth) {
    try {
        return urlListAddNormal(list, normalizeUrl(url), depth);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

UrlNode* urlListAddNormal(UrlList& list, std::string_view normalUrl, std::uint32_t depth) {
    // Running out of memory only means the URL is not queued; the list stays as it was.
    try {
        if (knows(list, normalUrl))
            return nullptr;
        UrlNode* added = append(list, normalUrl, depth);
        ++list.pending;
        return added;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

UrlNode* urlListTake(UrlList& list) {
    if (list.cursor == nullptr && list.spilled)
        refill(list);
    UrlNode* node = list.cursor;
    if (node == nullptr)
        return nullptr;
    list.cursor = node->next;
    --list.pending;
    --list.held;
    ++list.processed;
    return node;
}

void urlListSettle(UrlList& list, const UrlNode* inUse, UrlNode* lastBefore) {
    if (list.store == nullptr || lastBefore == nullptr)
        return;
    while (list.head != nullptr && list.head != inUse && list.head != list.cursor) {
        UrlNode* done = list.head;
        list.head = done->next;
        if (list.tail == done)
            list.tail = nullptr;
        release(list, done);
    }
    // What was added goes after what the store holds to hand out.
    if (list.spilled) {
        dropAfter(list, lastBefore);
        return;
    }
    if (list.held <= 2 * list.window)
        return;
    UrlNode* last = list.cursor;
    for (std::size_t kept = 1; kept < list.window; ++kept)
        last = last->next;
    dropAfter(list, last);
    list.spilled = true;
}

void urlListKeepIn(UrlList& list, const UrlStore* store) {
    list.store = store;
    list.window = windowInForce;
    list.recentLimit = recentInForce;
}

void urlListResume(UrlList& list, std::uint32_t pending) {
    list.pending = pending;
    list.spilled = pending > 0;
}

void urlListFree(UrlList& list) {
    UrlNode* node = list.head;
    while (node != nullptr) {
        UrlNode* next = node->next;
        delete node;
        node = next;
    }
    delete list.index;
    delete list.recent;
    list.head = nullptr;
    list.tail = nullptr;
    list.cursor = nullptr;
    list.pending = 0;
    list.processed = 0;
    list.index = nullptr;
    list.store = nullptr;
    list.held = 0;
    list.spilled = false;
    list.recent = nullptr;
}

void setUrlWindow(std::size_t window, std::size_t recent) {
    windowInForce = window;
    recentInForce = recent;
}
