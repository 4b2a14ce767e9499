// The set of URLs a batch has handed out, exact however many there are: kept
// in a private database on disk, so that only a bounded cache of it is in
// memory. Deleted when it is closed.
#pragma once

#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// A zero-filled set is empty; the database is made at the first add.
struct SeenUrls {
    SeenUrls() = default;
    SeenUrls(const SeenUrls&) = delete;
    SeenUrls& operator=(const SeenUrls&) = delete;
    ~SeenUrls();

    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
};

enum class SeenAdd { Added, Known, Failed };

// Adds `normalUrl` unless it is in the set; Failed with `reason` set when the
// database cannot be made or written, which leaves the set as it was.
SeenAdd seenUrlsAdd(SeenUrls& seen, std::string_view normalUrl, std::string& reason);
// Empties the set and gives back its memory and its file.
void seenUrlsClose(SeenUrls& seen);
