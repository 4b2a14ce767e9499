// What one fetching thread carries from item to item: the settings and log it
// works with, the connection of its current item (kept open between items
// over persistent connections), what it has learnt of dialling and TLS, and
// its item's progress. The sequential loop has one; fetching ahead gives each
// slot its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/settings.h"
#include "engine/wirecapture.h"
#include "net/connection.h"
#include "net/dial.h"
#include "net/tls.h"

struct LogSink;
struct FetchRecord;

// Why the current item's fetch failed, as the retry rules and the exit code
// see it. A refusal by the policy (the size limit, robots.txt), a reply with
// an error status, Stop and Skip are none of these.
enum FetchFailure : std::uint8_t {
    FETCH_NO_FAILURE,
    // Worth another attempt: a reset, a kept connection the server closed
    // without a reply, a reply that stalled or broke off on an established
    // connection.
    FETCH_RESET,
    FETCH_CONNECT_TIMEOUT, // no connection within the time-out
    FETCH_NETWORK,         // any other failure of the name look-up, the connect or the reply
    FETCH_TLS,
    FETCH_WRITE, // the local file could not be created or written
    FETCH_DECODING,
};

// Told, on the fetching thread, whenever the item's announced or received
// size has been set: the record's owner decides what is shown of it.
using ProgressHook = void (*)(void* context, const FetchRecord& record);

struct FetchRecord {
    FetchRecord() = default;
    FetchRecord(const FetchRecord&) = delete;
    FetchRecord& operator=(const FetchRecord&) = delete;

    const Settings* settings = nullptr;
    // The names the job's tree takes (mapItemPath), fixed at the job's start.
    std::uint32_t names = CONVERT_NONE;
    LogSink* log = nullptr;
    const char* currentUrl = nullptr; // the item being fetched, owned by the job's list
    // The credentials the start URL named, owned by the job; none: it named none.
    const ServerEntry* startCredentials = nullptr;
    Connection connection; // of the current item; Stop and Skip abort it
    // With persistent connections: what `connection` leads to while it stays
    // open from one item to the next; empty when it is closed.
    std::string connectionTarget;
    std::atomic<int> stopRequested = 0;
    DialMemory dial; // which address of each host connected last
    // Made at the first https item: trust settings, sessions to resume. Owned
    // by whoever made it; records of one job share the job's.
    TlsContext* tls = nullptr;
    // The current item's announced size (0: none) and the bytes received of it.
    std::int64_t itemSize = 0;
    std::int64_t itemReceived = 0;
    // Set by the fetch of the current item when it fails; reset by the caller
    // before each attempt.
    FetchFailure failure = FETCH_NO_FAILURE;
    ProgressHook progress = nullptr;
    void* progressContext = nullptr;
    // Told of every exchange with its bytes when the job records them (-G);
    // `wire` is the exchange under way.
    WireRecorder recorder;
    WireCapture wire;
};

inline void reportProgress(FetchRecord* fetch) {
    if (fetch->progress != nullptr)
        fetch->progress(fetch->progressContext, *fetch);
}
