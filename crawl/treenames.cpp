#include "crawl/treenames.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/settings.h"
#include "core/url.h"
#include "crawl/job.h"
#include "crawl/jobjournal.h"
#include "crawl/journal.h"
#include "engine/localname.h"
#include "engine/log.h"
#include "engine/metadata.h"

namespace {

// The forms of names under link conversion, as the journal records them
// and as a message names them.
struct TreeNames {
    std::uint32_t convert;
    const char* recorded;
    const char* shown;
};
constexpr TreeNames TREE_NAMES[] = {
    {CONVERT_PORTABLE_NAMES, "portable", "portable names"},
    {CONVERT_LINUX_NAMES, "linux", "Linux names"},
};
constexpr const char* TREE_NAMES_KEY = "names";

const TreeNames* treeNamesOf(std::uint32_t convert) {
    for (const TreeNames& names : TREE_NAMES) {
        if (names.convert == convert)
            return &names;
    }
    return nullptr;
}

const TreeNames* recordedTreeNames(const std::optional<std::string>& recorded) {
    for (const TreeNames& names : TREE_NAMES) {
        if (recorded == names.recorded)
            return &names;
    }
    return nullptr;
}

// Every stored item the journal knows whose name differs under the new form
// moves to it rather than being fetched again; its attributes go with the
// rename. One that cannot move stays, to be stored again under its new name.
void moveStoredItems(Job* job, Journal* journal, const TreeNames& from, const TreeNames& to) {
    const Settings& settings = *job->settings;
    std::size_t moved = 0;
    if (!journalBegin(journal))
        return;
    for (const JournalItemName& item : journalItemNames(journal)) {
        UrlParts parts;
        parseUrl(item.url.c_str(), parts);
        const std::optional<std::string> renamed =
            parts.host != nullptr
                ? renamedItemPath(settings, parts, item.localName, from.convert, to.convert)
                : std::nullopt;
        freeUrlParts(parts);
        if (!renamed || *renamed == item.localName)
            continue;
        if (int error = moveStoredItem(settings.dataPath, item.localName, *renamed); error != 0) {
            if (error != ENOENT)
                logWrite(job->log, LOG_NORMAL, "Can't move '%s' to '%s': %s!",
                         item.localName.c_str(), renamed->c_str(), std::strerror(error));
            continue;
        }
        journalRenameItem(journal, item.url, *renamed);
        job->movedFiles.emplace(std::filesystem::absolute(item.localName).lexically_normal(),
                                std::filesystem::absolute(*renamed).lexically_normal());
        ++moved;
    }
    journalCommit(journal);
    logWrite(job->log, LOG_NORMAL, "Moved %zu stored files to their %s.", moved, to.shown);
    // Converted pages lead to the old names: each is converted again at the
    // job's end, also those that the job does not reach.
    for (const JournalItemName& name : journalItemNames(journal)) {
        if (std::optional<JournalItem> item = journalFindItem(journal, name.url);
            item && item->converted)
            notePageToConvert(job, *item);
    }
}

// A tree with the job's start page stored under its Linux name, and not
// marked as this program's conversion, was made before the names of trees
// were recorded, when Linux names were the only ones there were.
bool madeBeforeNamesWereRecorded(const Job* job) {
    UrlParts parts;
    std::string path;
    const bool mapped = parseUrl(job->startUrl.c_str(), parts) == 0 && parts.host != nullptr &&
                        mapItemPath(*job->settings, CONVERT_LINUX_NAMES, parts, path) == 0;
    freeUrlParts(parts);
    if (!mapped)
        return false;
    const std::string root = job->settings->dataPath.value_or("");
    const std::optional<std::string> start = findStoredFile(root, path, CONVERT_LINUX_NAMES);
    return start && !storedCopyConverted(root, *start);
}

} // namespace

// Under link conversion a tree keeps the form of names it was made with:
// under both, every item whose name differs would be stored twice, and the
// converted links would lead to one copy or the other.
void settleTreeNames(Job* job, Journal* journal, const std::string& dataDir) {
    const TreeNames* wanted = treeNamesOf(job->settings->web.convert);
    if (wanted == nullptr)
        return;
    const TreeNames* tree = recordedTreeNames(journalTreeValue(journal, TREE_NAMES_KEY));
    if (tree == nullptr && madeBeforeNamesWereRecorded(job)) {
        tree = treeNamesOf(CONVERT_LINUX_NAMES);
        journalSetTreeValue(journal, TREE_NAMES_KEY, tree->recorded);
    }
    if (tree == wanted)
        return;
    const char* shownDir = dataDir.empty() ? "." : dataDir.c_str();
    if (tree != nullptr && !job->settings->startAfresh) {
        logWrite(job->log, LOG_NORMAL,
                 "Keeping the %s the tree in '%s' was made with; -Z starts it afresh with %s.",
                 tree->shown, shownDir, wanted->shown);
        job->names = tree->convert;
        job->fetch.names = tree->convert;
        return;
    }
    if (tree != nullptr) {
        logWrite(job->log, LOG_NORMAL, "Storing the tree in '%s' under %s from now on, as -Z asks.",
                 shownDir, wanted->shown);
        moveStoredItems(job, journal, *tree, *wanted);
    }
    journalSetTreeValue(journal, TREE_NAMES_KEY, wanted->recorded);
}
