#include "engine/mediatype.h"

#include "platform/text.h"

namespace {

// The media type alone: the text before the first ';', blanks trimmed.
std::string_view mediaTypeOf(std::string_view contentType) {
    // Without a ';', find returns npos and substr keeps the whole text.
    return trimAsciiWhitespace(contentType.substr(0, contentType.find(';')));
}

// Archive media types and the coding each is made by ("x-" aliases of the
// codings stand for the same). A tar file sent with a compressing coding is
// the compressed tar file on the server's disk.
constexpr struct {
    std::string_view type;
    std::string_view coding;
} ARCHIVES[] = {
    {"application/gzip", "gzip"},
    {"application/x-gzip", "gzip"},
    {"application/x-gunzip", "gzip"},
    {"application/gzip-compressed", "gzip"},
    {"application/x-compressed-tar", "gzip"},
    {"application/x-tgz", "gzip"},
    {"application/x-gtar", "gzip"},
    {"application/x-tar", "gzip"},
    {"application/zip", "deflate"},
    {"application/x-zip-compressed", "deflate"},
    {"application/zlib", "deflate"},
    {"application/brotli", "br"},
    {"application/x-brotli", "br"},
    {"application/zstd", "zstd"},
    {"application/x-zstd", "zstd"},
    {"application/x-zstd-compressed-tar", "zstd"},
    {"application/x-bzip2", "bzip2"},
    {"application/x-bzip", "bzip2"},
    {"application/x-bzip-compressed-tar", "bzip2"},
    {"application/x-tar", "bzip2"},
    {"application/x-xz", "xz"},
    {"application/x-xz-compressed-tar", "xz"},
    {"application/x-tar", "xz"},
    {"application/x-compress", "compress"},
    {"application/x-tar", "compress"},
};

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

bool isArchiveOfCoding(std::string_view contentType, std::string_view coding) {
    if (startsWithNoCase(coding, "x-"))
        coding.remove_prefix(2);
    const std::string_view type = mediaTypeOf(contentType);
    for (const auto& archive : ARCHIVES) {
        if (equalsNoCase(type, archive.type) && equalsNoCase(coding, archive.coding))
            return true;
    }
    return false;
}
