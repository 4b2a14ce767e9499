/*
 * Opens a file, copies its bytes block by block into the caller's string until read reports the
 * end, and closes it again.
 */
#include "platform/readfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool readWholeFile(const std::string& path, std::string& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    out.clear();
    // The size is only a hint for the allocation: when it is 0 or unknown, the loop below still
    // reads everything.
    if (fstat(fd, &status) == 0 && status.st_size > 0)
        out.reserve(static_cast<std::size_t>(status.st_size));
    // A file that grows while it is read is read to its new end.
    char block[65536];
    bool ok = true;
    for (;;) {
        const ssize_t count = read(fd, block, sizeof block);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        out.append(block, static_cast<std::size_t>(count));
    }
    close(fd);
    return ok;
}
