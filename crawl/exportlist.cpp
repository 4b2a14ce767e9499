#include "crawl/exportlist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/startlist.h"
#include "crawl/job.h"
#include "crawl/journal.h"
#include "crawl/statefolder.h"
#include "platform/writefile.h"

namespace {

// The journal of a data directory opened to read, closed with it.
struct JournalReading {
    JournalReading() = default;
    JournalReading(const JournalReading&) = delete;
    JournalReading& operator=(const JournalReading&) = delete;
    ~JournalReading() {
        journalClose(journal);
        stateFolderClose(folder);
    }

    StateFolder folder;
    Journal* journal = nullptr;
};

// No lock is taken: SQLite's write-ahead log lets a reader see the last
// commit of a run that goes on writing, and a reader changes nothing that
// run relies on. What cannot be read is named once.
void openToRead(JournalReading& reading, const std::string& dataDir) {
    std::string reason;
    const StateFolderOpen opened = stateFolderOpenToRead(reading.folder, dataDir, reason);
    if (opened == StateFolderOpen::Opened)
        reading.journal = journalOpenToRead(reading.folder, reason);
    if (!reason.empty())
        std::fprintf(stderr, "quillomat: %s\n", reason.c_str());
}

int writeList(const std::string& file, const std::string& text) {
    if (file != "-")
        return replaceFile(file, text);
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    return written ? 0 : errno;
}

} // namespace

int exportJobLists(const Settings& settings, StartList& startUrls) {
    const std::string dataDir = settings.dataPath.value_or("");
    const std::string file = settings.exportList.value_or("-");
    JournalReading reading;
    const bool anyStart = startListAny(startUrls);
    if (anyStart)
        openToRead(reading, dataDir);
    std::string text;
    std::unordered_set<std::string> written;
    bool found = false;
    for (std::optional<std::string> url = startListTake(startUrls); url;
         url = startListTake(startUrls)) {
        const std::string start = jobStartUrl(*url);
        const std::optional<JournalJob> job =
            reading.journal != nullptr ? journalLastJobOf(reading.journal, start) : std::nullopt;
        const std::vector<JournalUrl> urls =
            job ? journalUrls(reading.journal, job->id) : std::vector<JournalUrl>{};
        if (reading.journal != nullptr && reading.journal->failed) {
            std::fprintf(stderr, "quillomat: cannot read the journal \"%s\"\n",
                         reading.journal->path.c_str());
            return 2;
        }
        if (!job) {
            std::fprintf(stderr, "quillomat: the journal of \"%s\" holds no job for \"%s\"\n",
                         dataDir.empty() ? "." : dataDir.c_str(), start.c_str());
            continue;
        }
        found = true;
        std::size_t leftOut = 0;
        for (const JournalUrl& url : urls) {
            if (!listLineHolds(url.url)) {
                ++leftOut;
            } else if (written.insert(url.url).second) {
                text += url.url;
                text += '\n';
            }
        }
        // The URL itself is not shown: it may hold anything a server sent.
        if (leftOut > 0)
            std::fprintf(stderr,
                         "quillomat: the list of \"%s\" leaves out %zu %s that a list file"
                         " cannot hold as it stands\n",
                         start.c_str(), leftOut, leftOut == 1 ? "URL" : "URLs");
    }
    if (!anyStart)
        std::fprintf(stderr, "quillomat: --export-list needs start URLs\n");
    // A list cut short where a list file failed is not written as if whole.
    if (!found || text.empty() || startUrls.failed)
        return 2;
    if (const int error = writeList(file, text)) {
        std::fprintf(stderr, "quillomat: cannot write the list file \"%s\": %s\n", file.c_str(),
                     std::strerror(error));
        return 2;
    }
    return 0;
}
