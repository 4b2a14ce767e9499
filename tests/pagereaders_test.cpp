// The two page readers, the default scanner and the HTML reader, resolve
// alike: by RFC 3986 against the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "links/foundlinks.h"
#include "links/linkscan.h"
#include "links/requisitescan.h"

namespace {

const char* const PAGE = "http://a/b/c/d;p?q";

// The URLs as the list keeps them.
std::vector<std::string> urlsOf(const FoundLinks& found) {
    std::vector<std::string> urls;
    for (const FoundLink& link : found.links)
        if (link.kind == FOUND_LINK)
            urls.push_back(link.normal);
    return urls;
}

std::vector<std::string> defaultScannerLinks(const std::string& page) {
    Settings settings{};
    settings.flags = OPT_FOLLOW_LINKS;
    FoundLinks found;
    readPageLinks(settings, PAGE, "/nonexistent/page", page, found);
    return urlsOf(found);
}

std::vector<std::string> htmlReaderLinks(const std::string& page) {
    Settings settings{};
    settings.web.requisites = REQUISITES_PAGE_SERVER;
    const std::string localPath = "/nonexistent/page";
    const StoredPage stored{localPath, page, "text/html", false, true};
    FoundLinks found;
    readStoredRefs(settings, PAGE, stored, found);
    return urlsOf(found);
}

void expectBothReaders(const std::string& page, const char* link) {
    const std::vector<std::string> expected =
        link != nullptr ? std::vector<std::string>{link} : std::vector<std::string>{};
    EXPECT_EQ(defaultScannerLinks(page), expected) << "the default scanner";
    EXPECT_EQ(htmlReaderLinks(page), expected) << "the HTML reader";
}

// The examples of RFC 3986 section 5.4 as links: the RFC's result without
// its fragment; no link where the result is not an http or https URL, or is
// the page itself (an empty reference, a fragment alone).
TEST(PageReaders, ResolveTheStandardExamples) {
    const struct {
        const char* reference;
        const char* link;
    } rows[] = {
        // Normal examples.
        {"g:h", nullptr},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        // "http://g" as the URL list keeps it: an empty path is "/".
        {"//g", "http://g/"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", nullptr},
        {"g#s", "http://a/b/c/g"},
        {"g?y#s", "http://a/b/c/g?y"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y"},
        {"", nullptr},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g"},
        {"g#s/../x", "http://a/b/c/g"},
        // The strict reading: "http:g" has no host, so it names nothing to fetch.
        {"http:g", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reference);
        expectBothReaders(std::string("<a href=\"") + row.reference + "\">", row.link);
    }
}

TEST(PageReaders, ReadValuesAsABrowserDoes) {
    const struct {
        const char* page;
        const char* link;
    } rows[] = {
        {"<a href='g?x=1&amp;y=2'>", "http://a/b/c/g?x=1&y=2"},
        {"<a href=g&#x3F;y>", "http://a/b/c/g?y"},
        {"<a href=\" g h \">", "http://a/b/c/g%20h"},
        {"<a title='x' href=\"g\">", "http://a/b/c/g"},
        {"<a href=\"g\nh\">", "http://a/b/c/gh"},
        {"<A HREF=ftp://a/g>", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.page);
        expectBothReaders(row.page, row.link);
    }
}

} // namespace
