#include "engine/mediatype.h"

#include <initializer_list>

#include "platform/text.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool mediaTypeIsOneOf(std::string_view contentType, std::initializer_list<std::string_view> types) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && isBlank(type.front()))
        type.remove_prefix(1);
    while (!type.empty() && isBlank(type.back()))
        type.remove_suffix(1);
    for (std::string_view wanted : types) {
        if (equalsNoCase(type, wanted))
            return true;
    }
    return false;
}

} // namespace

bool isHtmlMediaType(std::string_view contentType) {
    return mediaTypeIsOneOf(contentType, {"text/html", "application/xhtml+xml"});
}

bool isCssMediaType(std::string_view contentType) {
    return mediaTypeIsOneOf(contentType, {"text/css"});
}
