// The WARC files (WARC/1.1, ISO 28500) a run writes beside the tree with
// -G: a series `<base>-00001.warc.gz`, `<base>-00002.warc.gz`, ..., each
// with its CDXJ index `<base>-00001.cdxj` beside it, every record a gzip
// member of its own. A run starts a new file of the series, and rolls to the
// next once a file holds WARC_ROLL_BYTES; the series is locked while the
// run writes it.
#pragma once

#include <cstdint>
#include <string>

// What the records show in place of the value of a field that carries a
// secret (Authorization, Proxy-Authorization, Cookie, Set-Cookie); the
// field's name stays.
inline constexpr const char* WARC_SECRET_MARK = "(removed)";
inline constexpr std::int64_t WARC_ROLL_BYTES = 1000000000;

// One exchange as the wire carried it: the bytes sent and received on the
// connection after TLS, before any de-framing or content decoding.
struct WarcExchange {
    std::string targetUri;
    std::string ipAddress; // of the peer the bytes went to; empty: unknown
    std::string date;      // when the request was sent, as WARC-Date: "2027-01-03T00:55:12.123456Z"
    std::string request;   // as sent
    // As received: `responseMemory`, then, when `responseFd` >= 0, the bytes
    // of that file from offset 0 on, `responseSize` in all. None at all: no
    // reply came, and only the request is recorded.
    std::string responseMemory;
    int responseFd = -1;
    std::int64_t responseSize = 0;
    bool revisit = false; // a 304: a revisit record (server-not-modified)
    const char* truncated =
        nullptr; // WARC-Truncated: "length", "time", "disconnect", "unspecified"
};

struct WarcSeries;

// Opens the series named by `base` (as -G gives it: a path without a suffix,
// relative to the current directory), locks it (`<base>.lock`) and begins its
// next file, numbered past the highest of the series in that folder, with a
// warcinfo record naming `software` and `options` (which are written as
// given: no password belongs in them). None when it cannot be had, with
// `reason` the line that says why.
WarcSeries* warcSeriesOpen(const std::string& base, const std::string& software,
                           const std::string& options, std::string& reason);
// The records of one exchange (request, then response or revisit, tied by
// WARC-Concurrent-To) and its CDXJ line; from any thread, the records of what
// is in memory built in the calling thread. 0, or the errno of the write that
// failed, with `reason` the line that says so; the files are left as they were
// before the exchange, and the series writes nothing more (each later call
// gives the same errno and line). A response file that cannot be read fails
// only its own exchange.
int warcSeriesRecord(WarcSeries* series, const WarcExchange& exchange, std::string& reason);
// Rolls to the next file once one holds `bytes`, in place of WARC_ROLL_BYTES:
// for the tests, which roll after a few records.
void warcSeriesRollAt(WarcSeries* series, std::int64_t bytes);
// Finishes the last file (its CDXJ sorted) and frees the lock.
void warcSeriesClose(WarcSeries* series);
