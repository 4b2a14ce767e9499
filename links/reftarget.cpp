/*
 * Takes a reference through encoding, resolving, stripping and checking, where the first step that
 * refuses it decides the result.
 */
#include "links/reftarget.h"

#include "core/url.h"
#include "links/percentencode.h"

RefTarget resolveRefTarget(const char* base, std::string_view ref, std::size_t width,
                           std::string& out) {
    out.clear();
    const std::string encoded = percentEncodeUrl(ref);
    // Encoding has trimmed the text, so a reference of blanks alone ends here too.
    if (encoded.empty() || encoded.front() == '#')
        return TARGET_SELF;
    if (resolveReference(base, encoded.c_str(), out) != 0)
        return TARGET_NOT_WEB;
    if (std::size_t hash = out.find('#'); hash != std::string::npos)
        out.resize(hash);
    // A page supplies no credentials: its reference is followed without them.
    takeUserinfo(out);
    if (!isWebUrl(out) || !wellFormedUrl(out.c_str()))
        return TARGET_NOT_WEB;
    // With a width of 100, 99 characters still pass.
    return out.size() >= width ? TARGET_TOO_LONG : TARGET_URL;
}
