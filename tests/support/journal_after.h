// The journal a run left in a data directory, opened once the run has ended
// and closed with the folder when the reader goes.
#pragma once

#include <string>

#include "crawl/journal.h"
#include "crawl/statefolder.h"

struct JournalAfter {
    explicit JournalAfter(const std::string& dataDir) {
        std::string reason;
        if (stateFolderOpen(folder, dataDir, reason) == StateFolderOpen::Opened)
            journal = journalOpen(folder, nullptr);
    }
    JournalAfter(const JournalAfter&) = delete;
    JournalAfter& operator=(const JournalAfter&) = delete;
    ~JournalAfter() {
        journalClose(journal);
        stateFolderClose(folder);
    }

    StateFolder folder;
    Journal* journal = nullptr;
};
