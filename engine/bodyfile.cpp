#include "engine/bodyfile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "platform/beneath.h"
#include "platform/writefile.h"
#include "platform/xattr.h"

namespace {

// The name of a part file beside its item begins with a character that local
// path mapping always replaces, so it never meets a stored item. In the
// state folder no item lies: there the name is one that vfat, exFAT and
// NTFS take too.
constexpr std::string_view PART_PREFIX = "|part.";
constexpr std::string_view APART_PREFIX = "part.";

// Writing each received block at once would cost a system call per block, a
// large share of a fast download. The blocks gather in buffers of the
// worker's thread, made once, and go to the file in large writes. Once a body
// has filled a buffer, a thread of its own writes each full buffer while the
// other one fills, so that storing a large item does not hold up receiving
// it; the second buffer is made only then, since most bodies fit one. Without
// memory for the first buffer every block is written as it comes; without
// the second buffer or the thread the worker writes the full buffer itself.
constexpr std::size_t BODY_BUFFER_SIZE = 1 << 20;

char* bodyBuffer(int which) {
    thread_local std::unique_ptr<char[]> buffers[2];
    if (!buffers[which]) {
        buffers[which].reset(new (std::nothrow) char[BODY_BUFFER_SIZE]);
    }
    return buffers[which].get();
}

void runBodyWriter(BodyWriter* writer) {
    std::unique_lock lock(writer->lock);
    for (;;) {
        writer->changed.wait(lock, [&] { return writer->data != nullptr || writer->done; });
        if (writer->data == nullptr) {
            return;
        }
        const char* data = writer->data;
        const std::size_t count = writer->count;
        lock.unlock();
        const int error = writeAll(writer->fd, data, count);
        lock.lock();
        if (writer->error == 0) {
            writer->error = error;
        }
        writer->data = nullptr;
        writer->changed.notify_all();
    }
}

// Waits until the writer has nothing in hand; the errno of a write of it that failed.
int awaitBodyWriter(BodyWriter& writer) {
    std::unique_lock lock(writer.lock);
    writer.changed.wait(lock, [&] { return writer.data == nullptr; });
    return writer.error;
}

void startBodyWriter(BodyFile& file) {
    file.writer.reset(new (std::nothrow) BodyWriter{});
    if (!file.writer) {
        return;
    }
    file.writer->fd = file.fd;
    try {
        file.thread = std::thread(runBodyWriter, file.writer.get());
    } catch (const std::system_error&) {
        file.writer.reset();
    }
}

// Records the first failure; the result is non-zero when there is one.
int noteError(BodyFile& file, int error) {
    if (file.error == 0) {
        file.error = error;
    }
    return file.error;
}

// Hands the buffer to the writer, or writes it here without one. The writer
// starts with the first full buffer, so a body that fits one never needs it.
int bodyFlush(BodyFile& file, bool last) {
    if (file.used == 0) {
        return 0;
    }
    if (!last) {
        file.flushed = true;
    }
    if (!last && !file.writer && file.spare == nullptr) {
        file.spare = bodyBuffer(1);
        if (file.spare != nullptr) {
            startBodyWriter(file);
        }
    }
    if (!file.writer) {
        const int error = writeAll(file.fd, file.buffer, file.used);
        // A body that fitted the buffer stays there for bodyFileBytes.
        if (!last) {
            file.used = 0;
        }
        return noteError(file, error);
    }
    if (noteError(file, awaitBodyWriter(*file.writer)) != 0) {
        return file.error;
    }
    {
        std::lock_guard lock(file.writer->lock);
        file.writer->data = file.buffer;
        file.writer->count = file.used;
    }
    file.writer->changed.notify_all();
    std::swap(file.buffer, file.spare);
    file.used = 0;
    return 0;
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A part file or a temporary attribute record whose writer has gone (killed,
// or the machine went down) is left over; one that a live writer holds is
// locked, and stays. `directoryFd` is the directory of that name.
void removeLeftovers(const std::string& directory, int directoryFd) {
    static std::mutex lock;
    static std::unordered_set<std::string> swept;
    {
        std::lock_guard guard(lock);
        if (!swept.insert(directory).second) {
            return;
        }
    }
    const int listed = openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed < 0 ? nullptr : fdopendir(listed);
    if (dir == nullptr) {
        if (listed >= 0) {
            close(listed);
        }
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(PART_PREFIX) && !isAttributeTemporaryName(name)) {
            continue;
        }
        const int fd = openat(dirfd(dir), entry->d_name,
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
        close(fd);
    }
    closedir(dir);
}

// Creates and locks a part file of a name of its own in `directoryFd`; its
// descriptor, or -1.
int createPartFile(int directoryFd, std::string_view prefix, std::string& partPath) {
    static std::atomic<unsigned> serial{0};
    static const std::string process = std::to_string(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        partPath = std::string(prefix) + process + "." + std::to_string(serial.fetch_add(1));
        const int fd = openat(directoryFd, partPath.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            return -1;
        }
        // Another run may have taken it for a leftover between the two calls.
        struct stat status {};
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &status) == 0 && status.st_nlink > 0) {
            return fd;
        }
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

// The mode a file made here gets: 0666 less the process's umask, read from
// the kernel's status, since umask() itself can only be read by changing it.
mode_t newFileMode() {
    static const mode_t mode = [] {
        mode_t mask = 022;
        if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[128];
            while (std::fgets(line, sizeof line, status) != nullptr) {
                unsigned value = 0;
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    mask = static_cast<mode_t>(value);
                    break;
                }
            }
            std::fclose(status);
        }
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

void closePartFile(BodyFile& file) {
    if (file.fd != -1) {
        close(file.fd);
        file.fd = -1;
    }
    if (file.itemDirFd != -1) {
        close(file.itemDirFd);
        file.itemDirFd = -1;
    }
}

// The directory that is to hold `localPath`, and the item's name in it.
// A symbolic link stands in the way as ELOOP, the item's name a link too.
int openItemDirectory(const std::string& root, const std::string& localPath, std::string& name) {
    const int dir = openParentBeneath(root, localPath, name);
    struct stat status {};
    if (dir >= 0 && fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
        close(dir);
        errno = ELOOP;
        return -1;
    }
    return dir;
}

} // namespace

int bodyFileCreate(BodyFile& file, const std::string& root, const std::string& localPath,
                   int partsFolder) {
    std::string name;
    int dir = openItemDirectory(root, localPath, name);
    // Most items go to a directory that an earlier one has made already.
    if (dir < 0 && errno == ENOENT) {
        if (const int error = makeDirectoriesBeneath(root, localPath); error != 0) {
            errno = error;
            return -1;
        }
        dir = openItemDirectory(root, localPath, name);
    }
    if (dir < 0) {
        return -1;
    }
    struct stat item {};
    struct stat parts {};
    const bool apart = partsFolder >= 0 && fstat(dir, &item) == 0 &&
                       fstat(partsFolder, &parts) == 0 && item.st_dev == parts.st_dev;
    if (!apart)
        removeLeftovers(directoryOf(localPath), dir);
    file.dirFd = apart ? partsFolder : dir;
    file.fd = createPartFile(file.dirFd, apart ? APART_PREFIX : PART_PREFIX, file.partPath);
    if (file.fd < 0) {
        const int error = errno;
        close(dir);
        file.dirFd = AT_FDCWD;
        errno = error;
        return -1;
    }
    file.itemDirFd = dir;
    file.buffer = bodyBuffer(0);
    return 0;
}

void removePartFiles(int partsFolder) {
    const int listed = openat(partsFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed < 0 ? nullptr : fdopendir(listed);
    if (dir == nullptr) {
        if (listed >= 0)
            close(listed);
        return;
    }
    std::vector<std::string> parts;
    while (const dirent* entry = readdir(dir)) {
        // An older run's carry the prefix of those beside an item.
        const std::string_view name = entry->d_name;
        if (name.starts_with(APART_PREFIX) || name.starts_with(PART_PREFIX))
            parts.emplace_back(name);
    }
    closedir(dir);
    for (const std::string& name : parts)
        unlinkat(partsFolder, name.c_str(), 0);
}

char* bodyFileSlot(BodyFile& file, char* block, std::size_t blockSize, std::size_t& room) {
    if (file.buffer == nullptr) {
        room = blockSize;
        return block;
    }
    if (BODY_BUFFER_SIZE - file.used < BODY_RECEIVE_SIZE && bodyFlush(file, false) != 0) {
        return nullptr;
    }
    room = BODY_BUFFER_SIZE - file.used;
    return file.buffer + file.used;
}

int bodyFileCommit(BodyFile& file, const char* slot, std::size_t count) {
    if (file.buffer == nullptr) {
        file.flushed = true;
        return noteError(file, writeAll(file.fd, slot, count));
    }
    file.used += count;
    return 0;
}

int bodyFileFinish(BodyFile& file, bool write) {
    if (write) {
        bodyFlush(file, true);
    }
    if (file.writer) {
        noteError(file, awaitBodyWriter(*file.writer));
        {
            std::lock_guard lock(file.writer->lock);
            file.writer->done = true;
        }
        file.writer->changed.notify_all();
        file.thread.join();
        file.writer.reset();
    }
    // Closing a second descriptor reports what the file system could not
    // write back, while the first keeps the file and its lock until the end.
    const int probe = dup(file.fd);
    if (probe < 0 || close(probe) != 0) {
        noteError(file, errno);
    }
    return file.error;
}

std::string_view bodyFileBytes(const BodyFile& file) {
    if (file.buffer == nullptr || file.flushed) {
        return {};
    }
    return std::string_view(file.buffer, file.used);
}

int bodyFileStore(BodyFile& file, const std::string& root, const std::string& localPath,
                  bool replacing) {
    // A body kept apart was its owner's alone; stored, it is a file like any other.
    if (file.itemDirFd < 0 && fchmod(file.fd, newFileMode()) != 0) {
        const int error = errno;
        bodyFileDiscard(file);
        return error;
    }
    std::string name;
    const int dir = openItemDirectory(root, localPath, name);
    if (dir < 0 || renameat(file.dirFd, file.partPath.c_str(), dir, name.c_str()) != 0) {
        const int error = errno;
        if (dir >= 0) {
            close(dir);
        }
        bodyFileDiscard(file);
        return error;
    }
    close(dir);
    closePartFile(file);
    // Only once the new copy has the name: a rename that fails leaves the
    // earlier copy as it was, dates and all.
    return replacing ? removeFileAttributes(root, localPath) : 0;
}

void bodyFileDiscard(BodyFile& file) {
    unlinkat(file.dirFd, file.partPath.c_str(), 0);
    closePartFile(file);
}

void bodyFileAppendTo(BodyFile& file, int dirFd, const std::string& name, int fd) {
    file.fd = fd;
    file.dirFd = dirFd;
    file.partPath = name;
    file.buffer = bodyBuffer(0);
    file.flushed = true;
}

int bodyFileMove(BodyFile& file, int dirFd, std::string& name) {
    static std::atomic<unsigned> serial{0};
    static const std::string process = std::to_string(getpid());
    if (fchmod(file.fd, 0600) != 0) {
        return errno;
    }
    // A name left by an earlier run is never overwritten: its row may still
    // name it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = "body." + std::to_string(std::time(nullptr)) + "." + process + "." +
               std::to_string(serial.fetch_add(1));
        if (renameat2(file.dirFd, file.partPath.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) ==
            0) {
            closePartFile(file);
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

void bodyFileLeave(BodyFile& file) {
    closePartFile(file);
}
