#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/urllist.h"

namespace {

class UrlListTest : public ::testing::Test {
  protected:
    void TearDown() override { urlListFree(list); }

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

} // namespace
