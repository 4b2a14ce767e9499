#include "engine/mediatype.h"

#include "platform/text.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

bool isHtmlMediaType(std::string_view contentType) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && isBlank(type.front()))
        type.remove_prefix(1);
    while (!type.empty() && isBlank(type.back()))
        type.remove_suffix(1);
    for (std::string_view html : {"text/html", "application/xhtml+xml"}) {
        if (type.size() == html.size() && startsWithNoCase(type, html))
            return true;
    }
    return false;
}
