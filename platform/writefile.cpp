/*
 * Replaces a file's contents through a sibling temporary that writeAll fills; the first failure
 * skips the rename and is the errno returned.
 */
#include "platform/writefile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = write(fd, data, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A return of 0 sets no errno and could repeat forever, hence EIO.
        if (wrote <= 0)
            return wrote < 0 ? errno : EIO;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return 0;
}

int replaceFile(const std::string& path, const std::string& text) {
    std::string tempName = path + ".XXXXXX";
    // mkostemp overwrites the X's in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> templ(tempName.begin(), tempName.end());
    templ.push_back('\0');
    const int fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat old {};
    int error = 0;
    if (stat(path.c_str(), &old) == 0 && fchmod(fd, old.st_mode & 07777) != 0)
        error = errno;
    if (error == 0)
        error = writeAll(fd, text.data(), text.size());
    // The data must reach the disk before the rename, or a crash could leave the name on a partial
    // file.
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(templ.data(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        unlink(templ.data());
    return error;
}
