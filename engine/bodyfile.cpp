#include "engine/bodyfile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <system_error>
#include <unistd.h>

#include "engine/url.h"
#include "platform/xattr.h"

namespace {

int writeAll(int fd, const char* data, std::size_t count) {
    while (count > 0) {
        ssize_t written = write(fd, data, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return 1;
        }
        data += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

// The body arrives in blocks of the reader's size; writing each one at once
// would cost a system call per block, a large share of a fast download. The
// blocks gather in buffers of the worker's thread, made once, and go to the
// file in large writes. Once a body has filled a buffer, a thread of its own
// writes each full buffer while the other one fills, so that storing a large
// item does not hold up receiving it. Without memory for the buffers every
// block is written as it comes; without the second buffer or the thread the
// worker writes the full buffer itself.
constexpr std::size_t BODY_BUFFER_SIZE = 1 << 20;

char* bodyBuffer(int which) {
    thread_local std::unique_ptr<char[]> buffers[2] = {
        std::unique_ptr<char[]>(new (std::nothrow) char[BODY_BUFFER_SIZE]),
        std::unique_ptr<char[]>(new (std::nothrow) char[BODY_BUFFER_SIZE])};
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
        const bool failed = writeAll(writer->fd, data, count) != 0;
        lock.lock();
        writer->failed = writer->failed || failed;
        writer->data = nullptr;
        writer->changed.notify_all();
    }
}

// Waits until the writer has nothing in hand; 1 when one of its writes failed.
int awaitBodyWriter(BodyWriter& writer) {
    std::unique_lock lock(writer.lock);
    writer.changed.wait(lock, [&] { return writer.data == nullptr; });
    return writer.failed ? 1 : 0;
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

// Hands the buffer to the writer, or writes it here without one. The writer
// starts with the first full buffer, so a body that fits one never needs it.
int bodyFlush(BodyFile& file, bool last) {
    if (file.used == 0) {
        return 0;
    }
    if (!last && file.spare != nullptr && !file.writer) {
        startBodyWriter(file);
        if (!file.writer) {
            file.spare = nullptr;
        }
    }
    if (!file.writer) {
        const int result = writeAll(file.fd, file.buffer, file.used);
        file.used = 0;
        return result;
    }
    if (awaitBodyWriter(*file.writer) != 0) {
        return 1;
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

// The body is written to a file of its own beside the item and takes the
// item's name only once it is on disk, so that a write that fails (a full
// disk) leaves the copy of an earlier run whole. Its name holds a character
// that local path mapping always replaces, so it never meets a stored item.
int createPartFile(const std::string& localPath, std::string& partPath) {
    static std::atomic<unsigned> serial{0};
    static const std::string process = std::to_string(getpid());
    const std::size_t slash = localPath.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string() : localPath.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        partPath = directory + "|part." + process + "." + std::to_string(serial.fetch_add(1));
        const int fd =
            open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

} // namespace

int bodyFileCreate(BodyFile& file, const std::string& localPath) {
    file.fd = createPartFile(localPath, file.partPath);
    // Most items go to a directory that an earlier one has made already.
    if (file.fd < 0 && errno == ENOENT) {
        makeParentDirectories(localPath);
        file.fd = createPartFile(localPath, file.partPath);
    }
    if (file.fd < 0) {
        return -1;
    }
    file.buffer = bodyBuffer(0);
    file.spare = bodyBuffer(1);
    return 0;
}

char* bodyFileSlot(BodyFile& file, char* block, std::size_t size) {
    if (file.buffer == nullptr) {
        return block;
    }
    if (BODY_BUFFER_SIZE - file.used < size && bodyFlush(file, false) != 0) {
        return nullptr;
    }
    return file.buffer + file.used;
}

int bodyFileCommit(BodyFile& file, const char* slot, std::size_t count) {
    if (file.buffer == nullptr) {
        return writeAll(file.fd, slot, count);
    }
    file.used += count;
    return 0;
}

int bodyFileFinish(BodyFile& file, bool write) {
    int result = write ? bodyFlush(file, true) : 0;
    if (file.writer) {
        if (awaitBodyWriter(*file.writer) != 0) {
            result = 1;
        }
        {
            std::lock_guard lock(file.writer->lock);
            file.writer->done = true;
        }
        file.writer->changed.notify_all();
        file.thread.join();
        file.writer.reset();
    }
    if (close(file.fd) != 0) {
        result = 1;
    }
    file.fd = -1;
    return result;
}

// The dates of the copy it replaces go first, since they do not describe the
// new one.
int bodyFileStore(BodyFile& file, const std::string& localPath) {
    removeFileAttributes(localPath);
    if (rename(file.partPath.c_str(), localPath.c_str()) != 0) {
        bodyFileDiscard(file);
        return 1;
    }
    return 0;
}

void bodyFileDiscard(BodyFile& file) {
    unlink(file.partPath.c_str());
}
