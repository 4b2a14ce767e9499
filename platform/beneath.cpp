/*
 * Opens, creates, renames and removes files below a root directory while refusing symbolic links
 * on the way. belowStart first checks as text that a path lies below the root; the root is then
 * opened, with links followed, and the rest is resolved from that descriptor. openBeneath asks
 * openat2 and falls back to walkOpen when the kernel lacks it; rename and remove go through
 * openParentBeneath and act on a name in the directory it returns. Creating directories and
 * searching for links use their own component walk in either case.
 */
#include "platform/beneath.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/directories.h"

namespace {

std::atomic<bool> walkForced{false};
// Cleared at the first ENOSYS: the kernel, or a sandbox, has no openat2.
std::atomic<bool> kernelResolves{true};

// Where the part of `path` below `root` begins; npos when it is not below.
std::size_t belowStart(const std::string& root, const std::string& path) {
    // With root "data", "data/a" gives 5, the index of "a", and "database/a" is refused because
    // the byte after the root is no slash. A root that ends in a slash itself, such as "/", needs
    // no further one.
    std::size_t at = 0;
    if (!root.empty()) {
        if (!path.starts_with(root) ||
            (path.size() > root.size() && path[root.size()] != '/' && root.back() != '/'))
            return std::string::npos;
        at = root.size();
        while (at < path.size() && path[at] == '/')
            ++at;
    } else if (path.starts_with('/')) {
        return std::string::npos;
    }
    return at;
}

int openRoot(const std::string& root) {
    return open(root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool isLinkAt(int dir, const char* name) {
    struct stat status {};
    return fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

bool isLink(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISLNK(status.st_mode);
}

// The component of `path` from `at` to the next '/' or `stop`, "." for an
// empty one; `at` moves past it and its slashes, `end` is where it ends.
std::string nextComponent(std::string_view path, std::size_t& at, std::size_t stop,
                          std::size_t& end) {
    // `stop` also bounds a find that meets no slash. In "data/a//b" from 5 the name is "a", `end`
    // becomes 6 and `at` 8, so doubled slashes yield no empty component.
    end = std::min(path.find('/', at), stop);
    std::string name(path.substr(at, end - at));
    at = end;
    while (at < stop && path[at] == '/')
        ++at;
    return name.empty() ? "." : name;
}

// Opens the directory `name` in `dir` without following a link; ELOOP for
// a link, which O_DIRECTORY alone reports as ENOTDIR.
int openDirectoryAt(int dir, const char* name) {
    const int fd = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOTDIR && isLinkAt(dir, name))
        errno = ELOOP;
    return fd;
}

void closeKeepingErrno(int fd) {
    const int error = errno;
    close(fd);
    errno = error;
}

// The walk of a kernel without openat2: each directory opened on its own,
// none of them, nor the last component, followed when it is a link.
int walkOpen(int rootFd, const std::string& path, std::size_t at, int flags, mode_t mode) {
    // A copy, since the loop closes each directory as it moves on, while rootFd is still
    // openBeneath's to close.
    int dir = dup(rootFd);
    while (dir >= 0) {
        std::size_t end = 0;
        const std::string name = nextComponent(path, at, path.size(), end);
        // nextComponent has already passed any trailing slashes, so "a/" makes "a" the last
        // component. An empty rest gives "." and opens the root itself.
        const bool last = at >= path.size();
        if (name == "..") {
            closeKeepingErrno(dir);
            errno = EXDEV;
            return -1;
        }
        if (last) {
            const int fd = openat(dir, name.c_str(), flags | O_NOFOLLOW, mode);
            // O_PATH opens the link itself; O_DIRECTORY calls it no directory.
            if ((fd < 0 && errno == ENOTDIR && isLinkAt(dir, name.c_str())) ||
                (fd >= 0 && (flags & O_PATH) != 0 && isLink(fd))) {
                if (fd >= 0)
                    close(fd);
                errno = ELOOP;
                closeKeepingErrno(dir);
                return -1;
            }
            closeKeepingErrno(dir);
            return fd;
        }
        const int next = openDirectoryAt(dir, name.c_str());
        closeKeepingErrno(dir);
        dir = next;
    }
    return -1;
}

int kernelOpen(int rootFd, const std::string& rest, int flags, mode_t mode) {
    open_how how{};
    // O_PATH together with O_NOFOLLOW would open a link itself instead of failing, so with O_PATH
    // the refusal is left to RESOLVE_NO_SYMLINKS.
    how.flags = static_cast<std::uint64_t>(flags | ((flags & O_PATH) != 0 ? 0 : O_NOFOLLOW));
    // openat2 answers EINVAL to a mode without a creating flag. O_TMPFILE shares a bit with
    // O_DIRECTORY, so its whole mask has to match, or opening a plain directory would count as
    // creating.
    how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    return static_cast<int>(
        syscall(SYS_openat2, rootFd, rest.empty() ? "." : rest.c_str(), &how, sizeof how));
}

} // namespace

int openBeneath(const std::string& root, const std::string& path, int flags, mode_t mode) {
    const std::size_t start = belowStart(root, path);
    if (start == std::string::npos) {
        errno = EXDEV;
        return -1;
    }
    const int rootFd = openRoot(root);
    if (rootFd < 0)
        return -1;
    flags |= O_CLOEXEC;
    int fd = -1;
    if (kernelResolves && !walkForced) {
        fd = kernelOpen(rootFd, path.substr(start), flags, mode);
        // Clearing the flag sends this same call on to the walk below and spares later calls the
        // failing system call. Other errors are answers about the path and are returned.
        if (fd < 0 && errno == ENOSYS)
            kernelResolves = false;
    }
    if (!kernelResolves || walkForced)
        fd = walkOpen(rootFd, path, start, flags, mode);
    closeKeepingErrno(rootFd);
    return fd;
}

int openParentBeneath(const std::string& root, const std::string& path, std::string& name) {
    const std::size_t start = belowStart(root, path);
    if (start == std::string::npos || start >= path.size()) {
        errno = EXDEV;
        return -1;
    }
    const std::size_t slash = path.rfind('/');
    // For root "data", "data/f" has its last slash at 4, before start 5, so "f" lies in the root
    // itself; "data/a/f" has it at 6, giving "f" in "data/a".
    const bool inRoot = slash == std::string::npos || slash < start;
    name = path.substr(inRoot ? start : slash + 1);
    return openBeneath(root, path.substr(0, inRoot ? start : slash), O_PATH | O_DIRECTORY);
}

int makeDirectoriesBeneath(const std::string& root, const std::string& path,
                           std::string* blocking) {
    const std::size_t start = belowStart(root, path);
    if (start == std::string::npos)
        return EXDEV;
    int dir = openRoot(root);
    // The data directory is the user's, made as the path to it leads.
    if (dir < 0 && errno == ENOENT && !root.empty()) {
        // The added slash makes the root itself one of the parents to be created.
        makeParentDirectories(root + "/");
        dir = openRoot(root);
    }
    if (dir < 0)
        return errno;
    const std::size_t found = path.rfind('/');
    // The last component is not created: in "data/a/b/f" the walk covers 5 up to 8, which makes
    // "a" and "b" but not "f".
    const std::size_t slash = found == std::string::npos || found < start ? start : found;
    int error = 0;
    for (std::size_t at = start; dir >= 0 && at < slash;) {
        std::size_t end = 0;
        const std::string name = nextComponent(path, at, slash, end);
        if (name == "..") {
            error = EXDEV;
            break;
        }
        int next = openDirectoryAt(dir, name.c_str());
        // EEXIST means that someone else made the entry in the meantime. It is opened the same way
        // as any other, so a link or a file in that place is still refused.
        if (next < 0 && errno == ENOENT &&
            (mkdirat(dir, name.c_str(), 0777) == 0 || errno == EEXIST))
            next = openDirectoryAt(dir, name.c_str());
        if (next < 0) {
            error = errno;
            if (error == ENOTDIR && blocking != nullptr)
                *blocking = path.substr(0, end);
        }
        close(dir);
        dir = next;
    }
    if (dir >= 0)
        close(dir);
    return error;
}

int renameBeneath(const std::string& root, const std::string& from, const std::string& to) {
    std::string fromName;
    std::string toName;
    const int fromDir = openParentBeneath(root, from, fromName);
    if (fromDir < 0)
        return errno;
    const int toDir = openParentBeneath(root, to, toName);
    int error = toDir < 0 ? errno : 0;
    // Both names are looked up in directories already held open, so changing the path above them
    // cannot redirect the rename. A link as last component is renamed itself, not followed.
    if (error == 0 && renameat(fromDir, fromName.c_str(), toDir, toName.c_str()) != 0)
        error = errno;
    close(fromDir);
    if (toDir >= 0)
        close(toDir);
    return error;
}

int removeBeneath(const std::string& root, const std::string& path) {
    std::string name;
    const int dir = openParentBeneath(root, path, name);
    if (dir < 0)
        return errno;
    // Without AT_REMOVEDIR a directory is refused, and a link is removed rather than its target.
    const int error = unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
    close(dir);
    return error;
}

std::string symlinkBeneath(const std::string& root, const std::string& path) {
    const std::size_t start = belowStart(root, path);
    if (start == std::string::npos)
        return {};
    int dir = openRoot(root);
    std::string found;
    for (std::size_t at = start; dir >= 0 && at < path.size();) {
        std::size_t end = 0;
        const std::string name = nextComponent(path, at, path.size(), end);
        if (name == "..")
            break;
        if (isLinkAt(dir, name.c_str())) {
            found = path.substr(0, end);
            break;
        }
        // Nothing lies below the last component, so -1 ends the loop. A missing component ends it
        // too, and the result stays empty.
        const int next = at >= path.size() ? -1 : openDirectoryAt(dir, name.c_str());
        close(dir);
        dir = next;
    }
    if (dir >= 0)
        close(dir);
    return found;
}

void forceBeneathWalk(bool force) {
    walkForced = force;
}
