// The journal's tables, the version of their layout (the database's
// user_version) and the steps that bring an older journal up to it.
#pragma once

#include <string>

struct sqlite3;

// In the database's header: tells a journal apart from another program's
// database that happens to lie in its place.
constexpr int JOURNAL_APPLICATION_ID = 0x514A4E4C;

// The layout this program writes.
extern const int JOURNAL_SCHEMA_VERSION;

enum class SchemaFinding {
    Current,
    Behind,     // a journal of an earlier layout, or an empty database: migrateSchema
    Damaged,    // not a database, or not whole
    Foreign,    // another program's database
    Newer,      // a journal of a later version of this program
    Unreadable, // the reading failed for another reason (an I/O error)
};

struct SchemaCheck {
    SchemaFinding finding;
    int version;     // the database's user_version, where it could be read
    std::string why; // Damaged, Foreign, Unreadable: what was found
};

// Reads what `db` holds: its header, every table, index and trigger, which
// must be those of its version exactly, and SQLite's quick check of the
// whole file.
SchemaCheck checkSchema(sqlite3* db);
// Brings a database of layout `from` (0: an empty one) to the current layout
// in one transaction; SQLite's result code.
int migrateSchema(sqlite3* db, int from);
