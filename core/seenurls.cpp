#include "core/seenurls.h"

#include <sqlite3.h>

namespace {

// Pages of the set kept in memory (KiB, as SQLite takes a negative cache size):
// a million URLs take about 100 MB on disk, far beyond what a batch may hold.
constexpr const char* SETUP = "PRAGMA cache_size = -4096;"
                              "PRAGMA journal_mode = MEMORY;"
                              "PRAGMA synchronous = OFF;"
                              "CREATE TABLE seen (url TEXT PRIMARY KEY) WITHOUT ROWID;";

std::string failure(sqlite3* db, const char* doing) {
    return std::string("cannot keep the start URLs seen (") + doing +
           "): " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

bool open(SeenUrls& seen, std::string& reason) {
    // An empty name: a temporary file of its own, which SQLite deletes at close.
    int opened = sqlite3_open_v2("", &seen.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (opened == SQLITE_OK)
        opened = sqlite3_exec(seen.db, SETUP, nullptr, nullptr, nullptr);
    if (opened == SQLITE_OK)
        opened = sqlite3_prepare_v2(seen.db, "INSERT OR IGNORE INTO seen (url) VALUES (?1)", -1,
                                    &seen.insert, nullptr);
    if (opened == SQLITE_OK)
        return true;
    reason = failure(seen.db, "opening");
    seenUrlsClose(seen);
    return false;
}

} // namespace

SeenUrls::~SeenUrls() {
    seenUrlsClose(*this);
}

SeenAdd seenUrlsAdd(SeenUrls& seen, std::string_view normalUrl, std::string& reason) {
    if (seen.db == nullptr && !open(seen, reason))
        return SeenAdd::Failed;
    int stepped = sqlite3_bind_text(seen.insert, 1, normalUrl.empty() ? "" : normalUrl.data(),
                                    static_cast<int>(normalUrl.size()), SQLITE_STATIC);
    if (stepped == SQLITE_OK)
        stepped = sqlite3_step(seen.insert);
    if (stepped != SQLITE_DONE)
        reason = failure(seen.db, "writing");
    sqlite3_reset(seen.insert);
    if (stepped != SQLITE_DONE)
        return SeenAdd::Failed;
    return sqlite3_changes(seen.db) == 1 ? SeenAdd::Added : SeenAdd::Known;
}

void seenUrlsClose(SeenUrls& seen) {
    sqlite3_finalize(seen.insert);
    sqlite3_close(seen.db);
    seen.insert = nullptr;
    seen.db = nullptr;
}
