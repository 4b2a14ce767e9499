/*
 * Loads files into memory and compares them with bytes already there. Three readers open a
 * descriptor their own way and hand it, failed or not, to one loop that reads it, reports errno
 * and closes it. The stream opener leaves closing to its caller, while the comparison closes its
 * own stream and stops at the first block that differs.
 */
#include "platform/readfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/beneath.h"

namespace {

bool readUpTo(int fd, std::size_t limit, std::string& out, int* error) {
    if (fd < 0) {
        if (error != nullptr)
            *error = errno;
        return false;
    }
    struct stat status {};
    out.clear();
    // The size only sets the capacity: a file reporting 0 is still read until read returns 0.
    if (fstat(fd, &status) == 0 && status.st_size > 0)
        out.reserve(std::min(static_cast<std::size_t>(status.st_size), limit));
    // A file that grows while it is read is read to its new end.
    char block[65536];
    bool ok = true;
    while (out.size() < limit) {
        // With a limit of 100000, a full first read of 65536 bytes leaves 34464 to ask for next.
        const ssize_t count = read(fd, block, std::min(sizeof block, limit - out.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            ok = count == 0;
            if (!ok && error != nullptr)
                *error = errno;
            break;
        }
        out.append(block, static_cast<std::size_t>(count));
    }
    close(fd);
    return ok;
}

} // namespace

std::FILE* openToRead(const std::string& path) {
    // Kept open while a batch runs: not handed to any process it starts.
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr)
        return nullptr;
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        // Set after fclose, which may change errno itself.
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

bool readWholeFile(const std::string& path, std::string& out, int* error) {
    return readUpTo(open(path.c_str(), O_RDONLY | O_CLOEXEC), SIZE_MAX, out, error);
}

bool readFileStart(const std::string& path, std::size_t limit, std::string& out) {
    return readUpTo(open(path.c_str(), O_RDONLY | O_CLOEXEC), limit, out, nullptr);
}

bool readFileBeneath(const std::string& root, const std::string& path, std::string& out,
                     int* error) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
    return readUpTo(openBeneath(root, path, O_RDONLY | O_NONBLOCK | O_NOCTTY), SIZE_MAX, out,
                    error);
}

bool fileHolds(const std::string& root, const std::string& path, std::string_view bytes) {
    const int fd = openBeneath(root, path, O_RDONLY);
    std::FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    char block[65536];
    bool same = true;
    while (same) {
        const std::size_t count = std::fread(block, 1, sizeof block, file);
        // The size test comes first so that memcmp does not read past the end of the expected
        // bytes.
        same = count <= bytes.size() && std::memcmp(block, bytes.data(), count) == 0;
        bytes.remove_prefix(std::min(count, bytes.size()));
        if (count < sizeof block)
            break;
    }
    // A short block means the end or an error, told apart here; expected bytes left over mean the
    // file is shorter.
    same = same && std::ferror(file) == 0 && bytes.empty();
    std::fclose(file);
    return same;
}
