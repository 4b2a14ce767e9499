#include "links/requisitescan.h"

#include <vector>

#include "core/settings.h"
#include "core/url.h"
#include "engine/log.h"
#include "links/charset.h"
#include "links/cssreader.h"
#include "links/htmlreader.h"
#include "links/linkscan.h"
#include "links/percentencode.h"
#include "platform/readfile.h"

namespace {

struct RefSelection {
    const ScanContext& scan;
    UrlList& list;
    bool followLinks;
    std::size_t width;
    // What relative references resolve against: the page, or its BASE.
    std::string base;
    // Reused for every reference.
    std::string encoded;
    std::string resolved;
};

// The reference as an absolute URL without its fragment in `s.resolved`;
// false when it names nothing to fetch (the page itself, or a scheme this
// program does not speak), is malformed or is too long.
bool absoluteUrl(RefSelection& s, const std::string& ref) {
    s.encoded = percentEncodeUrl(ref);
    // Empty and fragment-only references are the page itself.
    if (s.encoded.empty() || s.encoded.front() == '#')
        return false;
    if (resolveReference(s.base.c_str(), s.encoded.c_str(), s.resolved) != 0)
        return false;
    if (std::size_t hash = s.resolved.find('#'); hash != std::string::npos)
        s.resolved.resize(hash);
    // A page supplies no credentials: its reference is fetched without them.
    takeUserinfo(s.resolved);
    if (!isWebUrl(s.resolved) || !wellFormedUrl(s.resolved.c_str())) {
        logWrite(s.scan.log, LOG_DEBUG, "* '%s' is not a HTTP link.", s.resolved.c_str());
        return false;
    }
    if (s.resolved.size() >= s.width) {
        logWrite(s.scan.log, LOG_DEBUG, "* '%s' is too long.", s.resolved.c_str());
        return false;
    }
    return true;
}

// A requisite belongs to the page that needs it: neither the link scope, the
// depth limit nor the extension and image options apply to it.
bool requisiteWanted(const RefSelection& s, const char* url) {
    if (s.scan.settings->web.requisites == REQUISITES_PAGE_SERVER &&
        sameHost(s.scan.pageUrl, url) == 0) {
        logWrite(s.scan.log, LOG_DEBUG, "* '%s' is on different host.", url);
        return false;
    }
    logWrite(s.scan.log, LOG_DEBUG, "* Want requisite '%s'!", url);
    return true;
}

void selectRef(RefSelection& s, const PageRef& ref) {
    if (ref.kind == PAGE_REF_BASE) {
        if (absoluteUrl(s, ref.url))
            s.base = s.resolved;
        return;
    }
    const bool link = ref.kind == PAGE_REF_LINK;
    if (link && !s.followLinks)
        return;
    if (!absoluteUrl(s, ref.url))
        return;
    const bool wanted =
        link ? linkWanted(s.scan, s.resolved.c_str()) : requisiteWanted(s, s.resolved.c_str());
    if (wanted)
        urlListAdd(s.list, s.resolved, s.scan.depth + 1);
}

} // namespace

void scanPageRefs(const ScanContext& scan, const StoredPage& page, UrlList& list) {
    std::string stored;
    std::string_view bytes = page.body;
    if (bytes.data() == nullptr) {
        if (!readWholeFile(page.localPath, stored)) {
            logWrite(scan.log, LOG_NORMAL, "Can't open '%s'!", page.localPath.c_str());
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
    const std::size_t width = urlWidth(scan.settings->web);
    RefSelection selection{scan, list, page.followLinks, width, scan.pageUrl, {}, {}};
    for (const PageRef& ref : refs)
        selectRef(selection, ref);
}
