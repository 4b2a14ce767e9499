/*
 * Keeps the files of cut bodies in step with the journal's rows about them. openKeptBodies sweeps
 * both and gives the folder descriptor that the other calls work through. For each item,
 * prepareKeeping puts the recorded body into reply.keeping, and recordKeeping later writes what it
 * finds there back to the journal. File names read from the journal must be plain before they are
 * used.
 */
#include "crawl/keptbodies.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "core/settings.h"
#include "crawl/journal.h"
#include "crawl/statefolder.h"
#include "engine/log.h"
#include "engine/reply.h"

namespace {

// A body not gone on with for this long belongs to a version the server has
// most likely long replaced.
constexpr std::int64_t KEPT_BODY_LIFETIME = 30 * 24 * 60 * 60;

// A name this program gave, in the folder itself: a row that names anything
// else (a path, a link up) names no kept body, and nothing is removed for it.
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The file goes before its row. A run cut short in between leaves a row without a file, which the
// next openKeptBodies drops.
void forget(Journal* journal, int folder, const JournalKeptBody& body) {
    if (plainName(body.fileName))
        unlinkat(folder, body.fileName.c_str(), 0);
    journalForgetKeptBody(journal, body.url);
}

// A symbolic link is judged as itself, not by its target, so it never counts as a kept body.
bool present(int folder, const std::string& name) {
    struct stat status {};
    return plainName(name) && fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode);
}

// Every regular file in the folder that no row names.
void removeUnrecorded(int folder, const std::unordered_set<std::string>& recorded) {
    // Opened anew because closedir closes the descriptor it was given, and `folder` must stay open
    // for the caller.
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        // fdopendir takes over the descriptor only when it succeeds.
        if (listing >= 0)
            close(listing);
        return;
    }
    // Names are gathered first and removed after the listing, so that the folder does not change
    // while it is being read.
    std::vector<std::string> unrecorded;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && !recorded.contains(name) && present(folder, name))
            unrecorded.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : unrecorded)
        unlinkat(folder, name.c_str(), 0);
}

} // namespace

int openKeptBodies(const StateFolder& folder, Journal* journal, LogSink* log) {
    std::string reason;
    const int fd = stateSubfolderOpen(folder, KEPT_BODIES_FOLDER, reason);
    if (fd < 0) {
        logWrite(log, LOG_NORMAL, "%s", reason.c_str());
        return -1;
    }
    const std::int64_t now = std::time(nullptr);
    std::unordered_set<std::string> recorded;
    // The list is a copy, so rows can be removed during the loop. A body kept exactly 2592000
    // seconds ago still stays.
    for (const JournalKeptBody& body : journalKeptBodies(journal)) {
        if (now - body.kept > KEPT_BODY_LIFETIME || !present(fd, body.fileName))
            forget(journal, fd, body);
        else
            recorded.insert(body.fileName);
    }
    // A journal that cannot be read knows of no body: none is taken for a stray.
    if (!journal->failed)
        removeUnrecorded(fd, recorded);
    // The descriptor stays open and is the caller's from here on.
    return fd;
}

void forgetJobBodies(Journal* journal, int folder, std::int64_t job) {
    for (const JournalKeptBody& body : journalKeptBodies(journal)) {
        if (body.job == job)
            forget(journal, folder, body);
    }
}

void forgetFinishedBodies(Journal* journal, int folder, std::int64_t job) {
    for (const JournalKeptBody& body : journalKeptBodies(journal)) {
        // A URL that is not on this job's list has no state, and its body stays.
        const std::optional<UrlState> state = journalUrlState(journal, job, body.url);
        if (state && *state != UrlState::Queued && *state != UrlState::InFlight)
            forget(journal, folder, body);
    }
}

void prepareKeeping(Journal* journal, int folder, std::string_view url, ReplyInfo& reply) {
    reply.keeping.folder = folder;
    if (folder < 0)
        return;
    if (const std::optional<JournalKeptBody> body = journalFindKeptBody(journal, url);
        body && plainName(body->fileName)) {
        // A missing complete length travels as -1; recordKeeping turns a negative one back into
        // none.
        reply.keeping.body = {body->fileName, body->keptLength,   body->completeLength.value_or(-1),
                              body->etag,     body->lastModified, body->date};
    }
}

void recordKeeping(Journal* journal, std::int64_t job, std::string_view url,
                   const ReplyInfo& reply) {
    const ItemKeeping& keeping = reply.keeping;
    // An untouched body keeps its row as it was, with its old time, so its 30 days run on.
    if (!keeping.changed)
        return;
    // An empty name means the fetch left no body; only the row is removed here.
    if (keeping.body.name.empty()) {
        journalForgetKeptBody(journal, url);
        return;
    }
    const KeptBody& body = keeping.body;
    std::optional<std::int64_t> complete;
    if (body.completeLength >= 0)
        complete = body.completeLength;
    // Replaces the URL's row: the body now belongs to `job`, and its 30 days start again.
    journalKeepBody(journal, {std::string(url), body.name, body.length, complete, body.etag,
                              body.lastModified, body.date, job,
                              static_cast<std::int64_t>(std::time(nullptr))});
}
