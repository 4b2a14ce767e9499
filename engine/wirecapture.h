// What one exchange of an item put on the wire, kept for a recorder such as
// the WARC files: the request as sent, and the reply as received after TLS,
// before de-framing or decoding. The reply's first WIRE_MEMORY_BYTES are kept
// in memory, the rest in an unnamed file in the recorder's folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FetchRecord;

inline constexpr std::size_t WIRE_MEMORY_BYTES = 1 << 20;

struct WireCapture {
    WireCapture() = default;
    WireCapture(const WireCapture&) = delete;
    WireCapture& operator=(const WireCapture&) = delete;
    ~WireCapture();

    bool active = false; // between a request sent and the end of its reply
    std::string target;  // the URL asked for
    std::string peer;    // the numeric address the bytes went to; empty: unknown
    std::string date;    // when the request went, as "2027-01-03T00:55:12.123456Z"
    std::string request;
    std::string memory; // the reply's first bytes
    int spoolFd = -1;   // the rest of them, from offset 0; -1: none
    std::int64_t size = 0;
    int error = 0; // of a spool that could not be written: the reply is kept only in part
};

// How the exchange ended: its status (0: no head came) and, when the reply
// was not received whole, why, as WARC-Truncated says it ("length", "time",
// "disconnect", "unspecified").
struct WireEnd {
    int status = 0;
    const char* truncated = nullptr;
};

// Given by the owner of fetch records: told of every exchange at its end, on
// the fetching thread, with the record's `wire` and `log`. `spoolDir`: where
// a long reply's unnamed file is made.
struct WireRecorder {
    void (*exchange)(void* context, FetchRecord& fetch, const WireEnd& end) = nullptr;
    void* context = nullptr;
    int spoolDir = -1;
};

// A request for `target` has been sent on the record's connection: what comes back from
// now on belongs to it. A capture still open (a request that went on a kept
// connection the server had closed) is dropped.
void wireBegin(FetchRecord* fetch, const std::string& request, const char* target);
// The reply has been read, or given up: the recorder is told, and the
// capture dropped. Nothing when no capture is open.
void wireEnd(FetchRecord* fetch, const WireEnd& end);
// The time now as a record of the wire gives it, with microseconds in UTC:
// "2027-01-03T00:55:12.123456Z".
std::string wireDateNow();
// Why a reply whose reading failed was cut: Stop or Skip broke in, or the
// connection failed or stalled.
const char* wireCutReason(const FetchRecord& fetch);
