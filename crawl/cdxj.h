// The CDXJ index beside a WARC file: one line per response or revisit
// record, keyed by the URL's SURT form and the capture's time, so that a
// reader finds a capture's gzip member without reading the file through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The URL as archives key it: small letters, no scheme, no user
// information, the host's labels reversed and joined by commas (an IP
// address as it stands), a leading "www." dropped, no default port, ")"
// before the path, and the query's parameters sorted.
std::string surtKey(std::string_view url);

// What one index line tells of its record.
struct CdxjEntry {
    std::string url;
    std::string date; // the record's WARC-Date
    std::string mime;
    int status = 0; // 0: none known
    std::string digest;
    std::int64_t length = 0; // of the gzip member
    std::int64_t offset = 0; // of the gzip member in the file
    std::string filename;
};
// "<surt> <14-digit time> {json}\n".
std::string cdxjLine(const CdxjEntry& entry);
