/*
 * Opens, checks, locks and closes the folder that holds a run's state, and makes and opens the
 * folders directly inside it. Both ways of opening go through openFolder, which works from a
 * descriptor of the data directory and leaves an open, unlocked folder in `folder.fd`; opening for
 * a run then adds the lock. stateSubfolderOpen starts from that descriptor, so it needs an opened
 * folder first. Ownership and mode are read from the descriptor already opened, so the folder that
 * was checked is the one used afterwards.
 */
#include "crawl/statefolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/volumes.h"

namespace {

// An empty directory gives the bare folder name, relative to the current directory; "data" and
// "data/" give the same path, with one slash. openFolder shows this path in messages but opens the
// folder by name from its parent's descriptor.
std::string folderPath(const std::string& dataDir) {
    if (dataDir.empty())
        return STATE_FOLDER_NAME;
    return dataDir + (dataDir.ends_with('/') ? "" : "/") + STATE_FOLDER_NAME;
}

StateFolderOpen refuse(std::string& reason, const std::string& text) {
    reason = text;
    return StateFolderOpen::Refused;
}

// The user's own alone: mode 0700, or where the mount decides the modes,
// one that lets nobody else write.
bool ownAlone(int fd, const struct stat& status) {
    if (status.st_uid != geteuid())
        return false;
    const mode_t mode = status.st_mode & 07777;
    // The mask 07022 covers the set-id and sticky bits and write permission for group and others.
    // On a stick or share 0755 passes, since 0755 & 07022 is 0, while 0775 leaves 020 and is
    // refused; elsewhere only exactly 0700 passes.
    return mode == 0700 || ((mode & 07022) == 0 && onStickOrShare(fd));
}

// Why a folder the user does not own alone is not taken: whoever else may
// write into it could put another database, or a link, in the journal's place.
std::string unsafeReason(const struct stat& status) {
    // Tested in the same order as in ownAlone, so a folder of another user is reported as such,
    // whatever its mode.
    if (status.st_uid != geteuid())
        return "it belongs to another user";
    char mode[64];
    std::snprintf(mode, sizeof mode, "its mode is %04o, not 0700",
                  static_cast<unsigned>(status.st_mode & 07777));
    return mode;
}

// The folder opened into `folder.fd`, made first when `make` says so, and
// refused when it is not the user's own alone; without the lock.
StateFolderOpen openFolder(StateFolder& folder, const std::string& dataDir, bool make,
                           std::string& reason) {
    folder.path = folderPath(dataDir);
    const std::string quoted = "'" + folder.path + "'";
    const std::string parentPath = dataDir.empty() ? "." : dataDir;
    const int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0 && !make && errno == ENOENT)
        return StateFolderOpen::Missing;
    if (parent < 0)
        return refuse(reason, "Can't open the data directory '" + parentPath +
                                  "': " + std::strerror(errno) + "!");
    // EEXIST is no failure: the folder may be there from an earlier run, and whatever else bears
    // the name is judged by the open and the checks below.
    if (make && mkdirat(parent, STATE_FOLDER_NAME, 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        close(parent);
        return refuse(reason, "Can't create the state folder " + quoted + ": " +
                                  std::strerror(error) + "!");
    }
    const int fd =
        openat(parent, STATE_FOLDER_NAME, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved here because fstatat and close may both overwrite errno before the reason is worked
    // out.
    const int error = errno;
    // A link is refused as ENOTDIR or ELOOP: only its own status tells it from a file.
    struct stat entry;
    const bool link = fd < 0 &&
                      fstatat(parent, STATE_FOLDER_NAME, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(entry.st_mode);
    close(parent);
    if (fd < 0 && !make && error == ENOENT)
        return StateFolderOpen::Missing;
    if (fd < 0) {
        if (link)
            return refuse(reason,
                          "Can't use the state folder " + quoted + ": it is a symbolic link!");
        if (error == ENOTDIR)
            return refuse(reason, "Can't use the state folder " + quoted + ": it is not a folder!");
        return refuse(reason,
                      "Can't open the state folder " + quoted + ": " + std::strerror(error) + "!");
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        const int statError = errno;
        close(fd);
        return refuse(reason, "Can't open the state folder " + quoted + ": " +
                                  std::strerror(statError) + "!");
    }
    if (!ownAlone(fd, status)) {
        close(fd);
        return refuse(reason,
                      "Can't use the state folder " + quoted + ": " + unsafeReason(status) + "!");
    }
    // Set only after every check has passed, so a refusal leaves `folder.fd` as it was and no
    // descriptor open.
    folder.fd = fd;
    return StateFolderOpen::Opened;
}

} // namespace

StateFolderOpen stateFolderOpen(StateFolder& folder, const std::string& dataDir,
                                std::string& reason) {
    const StateFolderOpen opened = openFolder(folder, dataDir, true, reason);
    if (opened != StateFolderOpen::Opened)
        return opened;
    const int fd = folder.fd;
    const std::string quoted = "'" + folder.path + "'";
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK rather than wait. The lock
    // belongs to this open of the folder, so a second open conflicts even within one process, and
    // O_CLOEXEC keeps programs the process executes from holding on to it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        close(fd);
        // Without the reset a later stateFolderClose would close this number again, which may by
        // then stand for another file.
        folder.fd = -1;
        if (lockError == EWOULDBLOCK) {
            reason = "Can't use the data directory '" + (dataDir.empty() ? "." : dataDir) +
                     "': it is in use by another run!";
            return StateFolderOpen::InUse;
        }
        return refuse(reason, "Can't lock the state folder " + quoted + ": " +
                                  std::strerror(lockError) + "!");
    }
    return StateFolderOpen::Opened;
}

StateFolderOpen stateFolderOpenToRead(StateFolder& folder, const std::string& dataDir,
                                      std::string& reason) {
    return openFolder(folder, dataDir, false, reason);
}

void stateFolderClose(StateFolder& folder) {
    // A folder that was never opened, or is closed already, has -1 here and is left alone.
    if (folder.fd >= 0)
        close(folder.fd);
    folder.fd = -1;
}

// The caller owns the returned descriptor and has to close it. It carries no lock of its own.
int stateSubfolderOpen(const StateFolder& folder, const char* name, std::string& reason) {
    const std::string path = folder.path + "/" + name;
    if (mkdirat(folder.fd, name, 0700) != 0 && errno != EEXIST) {
        reason = "Can't create the folder '" + path + "': " + std::strerror(errno) + "!";
        return -1;
    }
    const int fd = openat(folder.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        // The message is built before the close, which could overwrite the errno of the call that
        // failed.
        reason = "Can't open the folder '" + path + "': " + std::strerror(errno) + "!";
        if (fd >= 0)
            close(fd);
        return -1;
    }
    if (!ownAlone(fd, status)) {
        reason = "Can't use the folder '" + path + "': " + unsafeReason(status) + "!";
        close(fd);
        return -1;
    }
    return fd;
}
