#include "core/urllist.h"

#include <cstddef>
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

namespace {

bool holds(const UrlList& list, std::string_view normalUrl) {
    return list.index != nullptr && list.index->nodes.find(normalUrl) != list.index->nodes.end();
}

} // namespace

bool urlListContains(const UrlList& list, std::string_view url) {
    return holds(list, normalizeUrl(url));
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
        if (holds(list, normalUrl))
            return nullptr;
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
        ++list.pending;
        return added;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void urlListAddDone(UrlList& list, std::string_view normalUrl, std::uint32_t depth) {
    if (urlListAddNormal(list, normalUrl, depth) != nullptr) {
        list.cursor = nullptr;
        --list.pending;
    }
}

UrlNode* urlListTake(UrlList& list) {
    UrlNode* node = list.cursor;
    if (node == nullptr)
        return nullptr;
    list.cursor = node->next;
    --list.pending;
    ++list.processed;
    return node;
}

void urlListFree(UrlList& list) {
    UrlNode* node = list.head;
    while (node != nullptr) {
        UrlNode* next = node->next;
        delete node;
        node = next;
    }
    delete list.index;
    list.head = nullptr;
    list.tail = nullptr;
    list.cursor = nullptr;
    list.pending = 0;
    list.processed = 0;
    list.index = nullptr;
}
