#include "links/requisitescan.h"

#include <utility>
#include <vector>

#include "core/settings.h"
#include "links/charset.h"
#include "links/cssreader.h"
#include "links/htmlreader.h"
#include "links/reftarget.h"
#include "platform/readfile.h"

namespace {

struct RefReading {
    FoundLinks& found;
    bool followLinks;
    std::size_t width;
    // What relative references resolve against: the page, or its BASE.
    std::string base;
    // Reused for every reference.
    std::string resolved;
};

// The reference as an absolute URL without its fragment in `r.resolved`;
// false when it names nothing to fetch (the page itself, or a scheme this
// program does not speak), is malformed or is too long, which is named as
// far as it resolved.
bool absoluteUrl(RefReading& r, const std::string& ref) {
    switch (resolveRefTarget(r.base.c_str(), ref, r.width, r.resolved)) {
    case TARGET_URL:
        return true;
    case TARGET_SELF:
        return false;
    case TARGET_NOT_WEB:
        addFound(r.found, FOUND_NOT_WEB, r.resolved);
        return false;
    case TARGET_TOO_LONG:
        addFound(r.found, FOUND_TOO_LONG, r.resolved);
        return false;
    }
    return false;
}

void readRef(RefReading& r, const PageRef& ref) {
    if (ref.kind == PAGE_REF_BASE) {
        if (absoluteUrl(r, ref.url))
            r.base = r.resolved;
        return;
    }
    const bool link = ref.kind == PAGE_REF_LINK;
    if (link && !r.followLinks)
        return;
    if (absoluteUrl(r, ref.url))
        addFound(r.found, link ? FOUND_LINK : FOUND_REQUISITE, std::move(r.resolved));
}

} // namespace

void readStoredRefs(const Settings& settings, const char* pageUrl, const StoredPage& page,
                    FoundLinks& found) {
    std::string stored;
    std::string_view bytes = page.body;
    if (bytes.data() == nullptr) {
        const std::string root = settings.dataPath.value_or("");
        if (int error = 0; !readFileBeneath(root, page.localPath, stored, &error)) {
            noteUnreadablePage(root, page.localPath, error, found);
            return;
        }
        bytes = stored;
    }
    const std::string_view charset = charsetOfContentType(page.contentType);
    std::vector<PageRef> refs;
    if (page.styleSheet) {
        const PageDecoding decoding = sniffCssEncoding(bytes, charset);
        readCssRefs(bytes.substr(decoding.textStart), decoding.encoding, decoding.textStart,
                    PageRef{}, refs);
    } else {
        readPageRefs(bytes, charset, refs);
    }
    RefReading reading{found, page.followLinks, urlWidth(settings.web), pageUrl, {}};
    for (const PageRef& ref : refs)
        readRef(reading, ref);
}
