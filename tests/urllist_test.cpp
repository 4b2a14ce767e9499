#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/urllist.h"

#include <functional>

namespace {

class UrlListTest : public ::testing::Test {
  protected:
    void TearDown() override { urlListFree(list); }

    // Takes until the list answers with nullptr and copies the texts, so the result stays usable
    // after the list is freed.
    std::vector<std::string> takeAll() {
        std::vector<std::string> urls;
        while (UrlNode* node = urlListTake(list))
            urls.push_back(node->url);
        return urls;
    }

    UrlList list{};
};

TEST_F(UrlListTest, HandsOutUrlsInInsertionOrderWithTheirDepths) {
    urlListAdd(list, "http://a/", 1);
    urlListAdd(list, "http://b/", 2);
    urlListAdd(list, "http://c/", 3);
    EXPECT_EQ(list.pending, 3u);
    EXPECT_EQ(list.head->url, "http://a/");
    EXPECT_EQ(list.tail->url, "http://c/");

    UrlNode* first = urlListTake(list);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->depth, 1u);
    // Depths are handed back as they were given to urlListAdd; this second take leaves one URL
    // pending and two processed.
    EXPECT_EQ(urlListTake(list)->depth, 2u);
    EXPECT_EQ(list.pending, 1u);
    EXPECT_EQ(list.processed, 2u);
    EXPECT_EQ(takeAll(), std::vector<std::string>{"http://c/"});
    EXPECT_EQ(list.cursor, nullptr);
    // Taken nodes stay in the list, with their texts.
    EXPECT_EQ(list.head, first);
    EXPECT_EQ(first->url, "http://a/");
}

TEST_F(UrlListTest, AnotherFormOfAQueuedUrlIsADuplicateAndChangesNothing) {
    ASSERT_NE(urlListAdd(list, "HTTP://Example.COM:80/a/../Page.html#top", 1), nullptr);
    EXPECT_EQ(list.head->url, "http://example.com/Page.html");
    EXPECT_EQ(urlListAdd(list, "http://EXAMPLE.com/./Page.html", 5), nullptr);
    EXPECT_EQ(list.pending, 1u);
    EXPECT_EQ(list.processed, 0u);
    EXPECT_EQ(list.head, list.tail);
    EXPECT_TRUE(urlListContains(list, "http://example.com/Page.html"));
    EXPECT_TRUE(urlListContains(list, "http://example.com/P%61ge.html"));
}

TEST_F(UrlListTest, PathAndQueryCompareExactly) {
    urlListAdd(list, "http://a/dir?q=1", 1);
    const char* different[] = {"http://a/Dir?q=1",  "http://a/dir?Q=1",      "http://a/dir/?q=1",
                               "http://a/dir",      "http://a/dir%3Fq=1",    "http://a/dir?q=1 ",
                               "https://a/dir?q=1", "http://a:8080/dir?q=1", ""};
    for (const char* url : different) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(urlListContains(list, url));
    }
    urlListAdd(list, "http://a/\xC4", 1);
    EXPECT_FALSE(urlListContains(list, "http://a/\xE4"));
    // A page of two names on a server that tells case apart is two pages.
    EXPECT_NE(urlListAdd(list, "http://a/a.html", 1), nullptr);
    EXPECT_NE(urlListAdd(list, "http://a/A.html", 1), nullptr);
}

TEST_F(UrlListTest, AUrlAlreadyTakenIsNeverQueuedAgain) {
    urlListAdd(list, "http://a/", 1);
    urlListTake(list);
    // Taken nodes still count as members, which keeps a page that links back from being queued
    // twice.
    EXPECT_EQ(urlListAdd(list, "http://A/", 1), nullptr);
    EXPECT_EQ(list.pending, 0u);
    EXPECT_EQ(list.processed, 1u);
    EXPECT_EQ(urlListTake(list), nullptr);
}

TEST_F(UrlListTest, AddingAfterEverythingWasTakenMakesTheNewNodeTheCursor) {
    urlListAdd(list, "http://a/", 1);
    urlListAdd(list, "http://b/", 1);
    takeAll();
    UrlNode* added = urlListAdd(list, "http://c/", 2);
    // Draining the list left the cursor null, so the add has to set it as well as link the node
    // behind the tail; otherwise the new URL could never be taken.
    EXPECT_EQ(list.cursor, added);
    EXPECT_EQ(list.pending, 1u);
    EXPECT_EQ(urlListTake(list), added);
    EXPECT_EQ(list.processed, 3u);
}

TEST_F(UrlListTest, TakingFromAnEmptyListChangesNothing) {
    EXPECT_EQ(urlListTake(list), nullptr);
    EXPECT_EQ(list.pending, 0u);
    EXPECT_EQ(list.processed, 0u);
    EXPECT_FALSE(urlListContains(list, ""));
}

TEST_F(UrlListTest, FreeEmptiesTheListAndItStartsAfresh) {
    urlListAdd(list, "http://a/", 1);
    urlListAdd(list, "http://b/", 1);
    urlListTake(list);
    urlListFree(list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.cursor, nullptr);
    EXPECT_EQ(list.pending, 0u);
    EXPECT_EQ(list.processed, 0u);
    // The index must be emptied along with the nodes, or the add below would be rejected as a
    // duplicate.
    EXPECT_FALSE(urlListContains(list, "http://a/"));

    UrlNode* added = urlListAdd(list, "http://a/", 1);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(list.head, added);
    EXPECT_EQ(list.tail, added);
    EXPECT_EQ(list.cursor, added);
    EXPECT_EQ(list.pending, 1u);
    EXPECT_EQ(list.processed, 0u);
}

TEST_F(UrlListTest, ManyUrlsKeepTheirOrderAndMembership) {
    // Enough URLs to make the index grow many times over.
    constexpr int count = 20000;
    for (int i = 0; i < count; ++i)
        urlListAdd(list, "http://host/page" + std::to_string(i), 1);
    for (int i = 0; i < count; i += 7)
        EXPECT_EQ(urlListAdd(list, "HTTP://HOST/page" + std::to_string(i), 1), nullptr);
    EXPECT_EQ(list.pending, static_cast<std::uint32_t>(count));
    int expected = 0;
    for (UrlNode* node = list.head; node != nullptr; node = node->next, ++expected)
        ASSERT_EQ(node->url, "http://host/page" + std::to_string(expected));
    EXPECT_EQ(expected, count);
}

// The store as the journal keeps a job's list: every URL recorded at its
// turn's commit, in order, marked done at its own.
struct FakeStore {
    struct Row {
        std::string url;
        std::uint32_t depth;
        bool done;
    };
    std::vector<Row> rows;
    int asked = 0;
    UrlStore store{holds, queued, this};

    static bool holds(void* context, std::string_view url) {
        auto* fake = static_cast<FakeStore*>(context);
        ++fake->asked;
        return std::any_of(fake->rows.begin(), fake->rows.end(),
                           [&](const Row& row) { return row.url == url; });
    }
    static void queued(void* context,
                       const std::function<bool(std::string_view, std::uint32_t)>& take) {
        for (const Row& row : static_cast<FakeStore*>(context)->rows) {
            if (!row.done && !take(row.url, row.depth))
                return;
        }
    }
    // The commit of the turn of `node`, which queued what lies after `lastBefore`.
    void commit(UrlList& list, UrlNode* node, UrlNode* lastBefore) {
        for (UrlNode* added = lastBefore != nullptr ? lastBefore->next : list.head;
             added != nullptr; added = added->next)
            rows.push_back({added->url, added->depth, false});
        for (Row& row : rows)
            row.done = row.done || row.url == node->url;
        urlListSettle(list, node, lastBefore);
    }
};

// A crawl through a small window hands out every URL once, in the order an
// unbounded list would, with the same counts, and keeps no more in memory
// than its window and the URLs in use; what it let go of stays known.
TEST_F(UrlListTest, AListWithAStoreKeepsAWindowAndLosesNothing) {
    // Page p links to pages 3p+1 .. 3p+3 and back to p/2: a breadth-first
    // walk whose queue outgrows the window many times.
    const int pages = 400;
    auto links = [&](int page) {
        std::vector<int> out = {page / 2};
        for (int i = 1; i <= 3; ++i) {
            if (3 * page + i < pages)
                out.push_back(3 * page + i);
        }
        return out;
    };
    auto url = [](int page) { return "http://h/p" + std::to_string(page); };
    auto crawl = [&](UrlList& crawled, FakeStore* fake) {
        std::vector<std::string> order;
        std::size_t mostHeld = 0;
        std::uint32_t known = 1;
        urlListAdd(crawled, url(0), 1);
        // As a new job records its start URL.
        if (fake != nullptr)
            fake->rows.push_back({url(0), 1, false});
        while (UrlNode* node = urlListTake(crawled)) {
            order.push_back(node->url);
            UrlNode* lastBefore = crawled.tail;
            for (int target : links(std::stoi(node->url.substr(10))))
                known += urlListAdd(crawled, url(target), node->depth + 1) != nullptr ? 1 : 0;
            EXPECT_EQ(crawled.pending + crawled.processed, known) << "the counts are exact";
            if (fake != nullptr)
                fake->commit(crawled, node, lastBefore);
            mostHeld = std::max(mostHeld, crawled.held);
        }
        return std::pair(order, mostHeld);
    };
    UrlList unbounded{};
    const auto [expected, unboundedHeld] = crawl(unbounded, nullptr);
    urlListFree(unbounded);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(pages));

    setUrlWindow(8, 16);
    FakeStore fake;
    urlListKeepIn(list, &fake.store);
    const auto [order, held] = crawl(list, &fake);
    setUrlWindow(URL_WINDOW, URL_RECENT);
    EXPECT_EQ(order, expected);
    EXPECT_LE(held, 2 * 8u + 3);
    EXPECT_GT(unboundedHeld, 2 * 8u + 3);
    std::size_t inMemory = 0;
    for (UrlNode* node = list.head; node != nullptr; node = node->next)
        ++inMemory;
    EXPECT_LE(inMemory, 2u) << "only the last item's node, and the one before it";
    EXPECT_GT(fake.asked, 0) << "what was let go of is asked of the store";
    for (int page : {0, 7, pages - 1})
        EXPECT_TRUE(urlListContains(list, url(page))) << page;
    EXPECT_FALSE(urlListContains(list, url(pages)));
}

// A list taken up from its store hands out what the store holds still to
// come, in its order, and none it holds as done; the URLs handed out ahead
// of their commit, which the store still holds as to come, once only.
TEST_F(UrlListTest, AListTakenUpFromItsStoreHandsOutWhatIsLeft) {
    setUrlWindow(2, 2);
    FakeStore fake;
    fake.rows = {{"http://h/a", 1, true},
                 {"http://h/b", 2, false},
                 {"http://h/c", 2, true},
                 {"http://h/d", 3, false},
                 {"http://h/e", 3, false}};
    urlListKeepIn(list, &fake.store);
    urlListResume(list, 3);
    std::vector<std::pair<std::string, std::uint32_t>> taken;
    std::vector<UrlNode*> ahead;
    // Bounded, so that a list that hands out again ends the test.
    while (UrlNode* node = taken.size() < 10 ? urlListTake(list) : nullptr) {
        taken.emplace_back(node->url, node->depth);
        ahead.push_back(node);
    }
    for (UrlNode* node : ahead)
        fake.commit(list, node, list.tail);
    setUrlWindow(URL_WINDOW, URL_RECENT);
    EXPECT_EQ(taken, (std::vector<std::pair<std::string, std::uint32_t>>{
                         {"http://h/b", 2}, {"http://h/d", 3}, {"http://h/e", 3}}));
    EXPECT_EQ(list.pending, 0u);
    EXPECT_EQ(urlListAdd(list, "http://h/c", 1), nullptr) << "done in the last run";
}

} // namespace
