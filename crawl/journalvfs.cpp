#include "crawl/journalvfs.h"

#include <cstring>
#include <mutex>
#include <sqlite3.h>

namespace {

constexpr const char* VFS_NAME = "quillomat-folder";

// SQLite's unix layer resolves every symbolic link of a name before it opens
// the file, which turns /proc/self/fd/N back into the folder's path through
// the data directory. Taken as given, the name stays on the descriptor: the
// kernel follows /proc/self/fd/N to the open folder itself.
int nameAsGiven(sqlite3_vfs*, const char* name, int size, char* out) {
    const std::size_t length = std::strlen(name);
    if (length >= static_cast<std::size_t>(size))
        return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

sqlite3_vfs folderVfs;
bool registered = false;

} // namespace

const char* journalVfsName() {
    static std::once_flag once;
    std::call_once(once, [] {
        const sqlite3_vfs* base = sqlite3_vfs_find("unix");
        if (base == nullptr)
            return;
        folderVfs = *base;
        folderVfs.zName = VFS_NAME;
        folderVfs.xFullPathname = nameAsGiven;
        registered = sqlite3_vfs_register(&folderVfs, 0) == SQLITE_OK;
    });
    return registered ? VFS_NAME : nullptr;
}

std::string journalFileName(int folderFd, const std::string& file) {
    return "/proc/self/fd/" + std::to_string(folderFd) + "/" + file;
}
