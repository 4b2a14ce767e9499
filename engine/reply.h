// The rules of an HTTP reply: its status line and headers, recorded in the
// item's ReplyInfo, and for status 200 the body, stored in the item's local
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/bytesource.h"

struct FetchRecord;

// Widths of the text fields; each holds at most its width minus one characters,
// cut where it is filled.
constexpr std::size_t REPLY_TYPE_WIDTH = 100;
constexpr std::size_t REPLY_DATE_WIDTH = 50;
constexpr std::size_t REPLY_LOCATION_WIDTH = 500;

struct ReplyInfo {
    std::int32_t status;
    std::string contentType;
    std::int64_t contentLength; // 64-bit: bodies past 2 GiB
    std::string date;
    std::string expires;
    std::string lastModified;
    std::string location;
    std::string localPath;
    // Under link conversion, where an HTML body or a style sheet is stored
    // instead (the local path with ".html" or ".css" added); empty when that
    // is the local path itself.
    std::string htmlLocalPath;
    std::string cssLocalPath;
    // The stored body is shorter than what the server has: cut by the size
    // limit, or shorter than its announced Content-Length. Such a file must not
    // be taken as current by a later run, so it gets no modification date.
    bool truncated;
    // A stored 200 body that is still in memory (one that fitted the body
    // buffer), for the link scan; none otherwise. Valid until the worker's
    // next item.
    std::string_view body;
    // On a persistent connection: the reply has been read to its end and the
    // connection can carry the next request.
    bool keepConnection;
};

// Index 0 to 6 of the known header and where its value starts, or -1.
int matchHeader(const char* line, const char** value);
int receiveReply(ByteSource source, FetchRecord* fetch, ReplyInfo& reply);
