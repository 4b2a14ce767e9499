/*
 * Keeps URLs in a singly linked list in the order they were added, beside a hash set that turns
 * away a URL already present. Adding checks the set and links the node at the tail; taking moves a
 * cursor along and unlinks nothing, so nodes handed out stay valid, and still count as duplicates,
 * until the list is freed. Nothing here locks, so threads sharing a list must take turns.
 */
#include "core/urllist.h"

#include <cstddef>
#include <memory>
#include <new>
#include <unordered_set>

namespace {

unsigned char foldCase(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

std::string_view keyOf(std::string_view url) {
    return url;
}
std::string_view keyOf(const UrlNode* node) {
    return node->url;
}

// The index holds the nodes themselves and hashes their URLs case-folded on the
// fly, so every URL is kept once (in its node) and lookups need no folded copy.
struct FoldedHash {
    using is_transparent = void;
    template <typename T> std::size_t operator()(const T& item) const {
        std::size_t hash = 14695981039346656037ull; // FNV-1a
        for (unsigned char c : keyOf(item)) {
            // Must fold just as FoldedEqual does: equal URLs with different hashes would slip past
            // the duplicate check. For the same reason a node's url must not change while it is
            // indexed.
            hash ^= foldCase(c);
            hash *= 1099511628211ull;
        }
        return hash;
    }
};

struct FoldedEqual {
    using is_transparent = void;
    template <typename A, typename B> bool operator()(const A& a, const B& b) const {
        std::string_view left = keyOf(a);
        std::string_view right = keyOf(b);
        if (left.size() != right.size())
            return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (foldCase(left[i]) != foldCase(right[i]))
                return false;
        }
        return true;
    }
};

} // namespace

struct UrlIndex {
    std::unordered_set<const UrlNode*, FoldedHash, FoldedEqual> nodes;
};

bool urlListContains(const UrlList& list, std::string_view url) {
    return list.index != nullptr && list.index->nodes.find(url) != list.index->nodes.end();
}

UrlNode* urlListAdd(UrlList& list, std::string_view url, std::uint32_t depth) {
    if (urlListContains(list, url))
        return nullptr;
    // Running out of memory only means the URL is not queued; the list stays as it was.
    try {
        if (list.index == nullptr)
            list.index = new UrlIndex{};
        auto node = std::make_unique<UrlNode>(UrlNode{nullptr, std::string(url), depth, 0});
        // This is the last step that can throw, and it comes before any link changes: on failure
        // the unique_ptr still owns the node and frees it.
        list.index->nodes.insert(node.get());
        UrlNode* added = node.release();
        if (list.tail != nullptr) {
            list.tail->next = added;
            list.tail = added;
            // The cursor is null once every node is taken. With a and b both taken, adding c
            // points it at c; otherwise the next take would find nothing while pending is 1.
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
    // Destroying the set drops its pointers without hashing them, so the nodes can go first.
    delete list.index;
    list.head = nullptr;
    list.tail = nullptr;
    list.cursor = nullptr;
    list.pending = 0;
    list.processed = 0;
    list.index = nullptr;
}
