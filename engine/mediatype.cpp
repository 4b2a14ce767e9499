/*
 * Both tests reduce the content type to its bare media type before comparing, so an empty one
 * matches neither.
 */
#include "engine/mediatype.h"

#include "platform/text.h"

namespace {

// The media type alone: the text before the first ';', blanks trimmed.
std::string_view mediaTypeOf(std::string_view contentType) {
    // Without a ';', find returns npos and substr keeps the whole text.
    return trimAsciiWhitespace(contentType.substr(0, contentType.find(';')));
}

} // namespace

bool isHtmlMediaType(std::string_view contentType) {
    const std::string_view type = mediaTypeOf(contentType);
    for (std::string_view html : {"text/html", "application/xhtml+xml"}) {
        if (equalsNoCase(type, html))
            return true;
    }
    return false;
}

bool isCssMediaType(std::string_view contentType) {
    return equalsNoCase(mediaTypeOf(contentType), "text/css");
}
