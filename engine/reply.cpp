#include "engine/reply.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <strings.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "engine/connection.h"
#include "engine/job.h"
#include "engine/log.h"
#include "engine/url.h"
#include "platform/xattr.h"

namespace {

constexpr const char* KNOWN_HEADERS[] = {"Content-Type",  "Content-Length", "Date",  "Expires",
                                         "Last-Modified", "Location",       "Server"};
enum HeaderIndex {
    HEADER_CONTENT_TYPE,
    HEADER_CONTENT_LENGTH,
    HEADER_DATE,
    HEADER_EXPIRES,
    HEADER_LAST_MODIFIED,
    HEADER_LOCATION,
};

constexpr int LINE_BUFFER_SIZE = 4096;

// Receives at most `size` bytes into `dest`: their count, or 0 at the end of
// the data or on an error, which the reader then records.
int readerReceive(LineReader* reader, char* dest, std::size_t size) {
    const long result = reader->source.receive(reader->source.context, dest, size);
    if (result > 0) {
        return static_cast<int>(result);
    }
    if (result == 0) {
        reader->atEnd = 1;
    } else {
        reader->failed = 1;
        reader->error = errno;
    }
    return 0;
}

// Fills the reader's buffer; false at the end of the data or on an error.
bool readerFill(LineReader* reader) {
    const int count = readerReceive(reader, reader->buffer, sizeof reader->buffer);
    if (count == 0) {
        return false;
    }
    reader->filled = count;
    reader->position = 0;
    return true;
}

// Decimal conversion of an optional sign and the leading digits; 0 when there
// are none, held to the 32-bit range.
std::int32_t leadingNumber(const char* text) {
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        value = std::min<long long>(value * 10 + (*text - '0'), 1LL << 32);
        ++text;
    }
    value = negative ? -value : value;
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

void copyCut(std::string& field, const char* value, std::size_t width) {
    field.assign(value, strnlen(value, width - 1));
}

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

struct BodyWriter {
    int fd;
    std::mutex lock;
    std::condition_variable changed;
    const char* data; // the buffer being written, none while the writer waits
    std::size_t count;
    bool failed;
    bool done;
};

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

struct BodyFile {
    int fd;
    char* buffer; // the one that fills
    char* spare;  // the one the writer may hold
    std::size_t used;
    std::unique_ptr<BodyWriter> writer;
    std::thread thread;
};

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

// Writes what is left and ends the writer; 1 when a write failed. `write`
// false drops what is left (an earlier write has failed).
int bodyFinish(BodyFile& file, bool write) {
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
    return result;
}

// Where the next block is received: the free end of the buffer, written out
// first when a block no longer fits, or `block` without a buffer. None when
// that write fails.
char* bodySlot(BodyFile& file, char* block) {
    if (file.buffer == nullptr) {
        return block;
    }
    if (BODY_BUFFER_SIZE - file.used < LINE_BUFFER_SIZE && bodyFlush(file, false) != 0) {
        return nullptr;
    }
    return file.buffer + file.used;
}

// Takes the `count` bytes received at `slot` into the file.
int bodyCommit(BodyFile& file, const char* slot, std::size_t count) {
    if (file.buffer == nullptr) {
        return writeAll(file.fd, slot, count);
    }
    file.used += count;
    return 0;
}

void logReceiveError(Job* job, const LineReader* reader) {
    errno = reader->error;
    logWrite(job->log, LOG_NORMAL, "Error receiving data: %s!", socketErrorText());
}

// Reads the status line and the headers; 0 when the header has been read,
// 1 after logging why the item fails.
int receiveHeader(LineReader* reader, char* line, Job* job, ReplyInfo& reply) {
    const Settings& settings = *job->settings;
    reply.status = 0;
    while (!readerAtEnd(reader)) {
        if (readerGetLine(reader, line, LINE_BUFFER_SIZE) == nullptr) {
            if (readerFailed(reader)) {
                logReceiveError(job, reader);
                return 1;
            }
            logWrite(job->log, LOG_DEBUG, "* EOF this soon?");
            continue;
        }
        if (line[0] == '\0') {
            logWrite(job->log, LOG_DEBUG, "* End of header.");
            break;
        }
        if (reply.status == 0) {
            logWrite(job->log, LOG_REPLIES, "%s", line);
            if (strncasecmp(line, "HTTP/", 5) != 0) {
                logWrite(job->log, LOG_NORMAL, "Shut her down, Scotty, she's sucking mud again!");
                return 1;
            }
            if (strncasecmp(line, "HTTP/1.", 7) != 0) {
                logWrite(job->log, LOG_NORMAL, "Server uses unsupported protocol version!");
                return 1;
            }
            const char* code = std::strchr(line, ' ');
            if (code == nullptr) {
                code = line + std::strlen(line);
            }
            while (*code == ' ') {
                ++code;
            }
            reply.status = leadingNumber(code);
            if (reply.status != 200) {
                logWrite(job->log, LOG_INFO, "Server says: '%s'", code);
            }
            continue;
        }
        const char* value = nullptr;
        const int index = matchHeader(line, &value);
        logWrite(job->log, LOG_REPLIES, "%s", line);
        switch (index) {
        case HEADER_CONTENT_TYPE:
            copyCut(reply.contentType, value, REPLY_TYPE_WIDTH);
            break;
        case HEADER_CONTENT_LENGTH:
            reply.contentLength = leadingNumber(value);
            if ((settings.flags & OPT_MAX_SIZE) != 0 &&
                static_cast<std::uint32_t>(reply.contentLength) > settings.maxSize) {
                logWrite(job->log, LOG_NORMAL, "Item too large (%d bytes), skipping",
                         reply.contentLength);
                return 1;
            }
            job->status.itemSize = reply.contentLength;
            break;
        case HEADER_DATE:
            copyCut(reply.date, value, REPLY_DATE_WIDTH);
            break;
        case HEADER_EXPIRES:
            copyCut(reply.expires, value, REPLY_DATE_WIDTH);
            break;
        case HEADER_LAST_MODIFIED:
            copyCut(reply.lastModified, value, REPLY_DATE_WIDTH);
            break;
        case HEADER_LOCATION:
            copyCut(reply.location, value, REPLY_LOCATION_WIDTH);
            break;
        default:
            break;
        }
    }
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

// Moves the received body to the item's name; the dates of the copy it
// replaces go first, since they do not describe the new one. 0 when done.
int storePartFile(const std::string& partPath, const std::string& localPath) {
    removeFileAttributes(localPath);
    if (rename(partPath.c_str(), localPath.c_str()) != 0) {
        unlink(partPath.c_str());
        return 1;
    }
    return 0;
}

// Stores the body of a 200 reply; 0 when stored, 1 after logging the failure.
int receiveBody(LineReader* reader, char* block, Job* job, ReplyInfo& reply) {
    const Settings& settings = *job->settings;
    job->status.itemReceived = 0;
    sendStatus(job);
    std::string partPath;
    int fd = createPartFile(reply.localPath, partPath);
    // Most items go to a directory that an earlier one has made already.
    if (fd < 0 && errno == ENOENT) {
        makeParentDirectories(reply.localPath);
        fd = createPartFile(reply.localPath, partPath);
    }
    if (fd < 0) {
        logWrite(job->log, LOG_NORMAL, "Can't create file '%s'!", reply.localPath.c_str());
        return 1;
    }

    BodyFile file{fd, bodyBuffer(0), bodyBuffer(1), 0, nullptr, {}};
    std::int64_t size = 0;
    bool cut = false;
    bool writeFailed = false;
    while (!readerAtEnd(reader)) {
        char* slot = bodySlot(file, block);
        if (slot == nullptr) {
            writeFailed = true;
            break;
        }
        const int count = readerRead(reader, slot, LINE_BUFFER_SIZE);
        if (count > 0) {
            if (bodyCommit(file, slot, static_cast<std::size_t>(count)) != 0) {
                writeFailed = true;
                break;
            }
            size += count;
            job->status.itemReceived =
                static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
            sendStatus(job);
        }
        if ((settings.flags & OPT_MAX_SIZE) != 0 &&
            static_cast<std::uint64_t>(size) > settings.maxSize) {
            logWrite(job->log, LOG_NORMAL, "Max size reached, stopping download");
            cut = true;
            break;
        }
    }
    if (bodyFinish(file, !writeFailed) != 0) {
        writeFailed = true;
    }
    if (close(fd) != 0) {
        writeFailed = true;
    }
    if (writeFailed) {
        unlink(partPath.c_str());
        logWrite(job->log, LOG_NORMAL, "Can't write file '%s'!", reply.localPath.c_str());
        return 1;
    }
    // A body cut by a failed receive is stored all the same, without dates.
    if (storePartFile(partPath, reply.localPath) != 0) {
        logWrite(job->log, LOG_NORMAL, "Can't create file '%s'!", reply.localPath.c_str());
        return 1;
    }
    if (readerFailed(reader)) {
        logReceiveError(job, reader);
        return 1;
    }
    const std::int32_t stored = static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
    if (reply.contentLength != 0 && reply.contentLength != stored) {
        logWrite(job->log, LOG_NORMAL,
                 "Server said it'd send %d bytes, but sent %d bytes instead. Liar!",
                 reply.contentLength, stored);
    }
    logWrite(job->log, LOG_INFO, "%d Bytes received.", stored);
    reply.truncated = cut || (reply.contentLength > 0 && stored < reply.contentLength);
    reply.contentLength = stored;
    return 0;
}

} // namespace

LineReader* readerOpen(ByteSource source) {
    auto* reader = new (std::nothrow) LineReader{};
    if (reader != nullptr) {
        reader->source = source;
    }
    return reader;
}

void readerClose(LineReader* reader) {
    delete reader;
}

int readerGetByte(LineReader* reader) {
    if (reader->failed || reader->atEnd) {
        return -1;
    }
    if (reader->position >= reader->filled && !readerFill(reader)) {
        return -1;
    }
    return static_cast<unsigned char>(reader->buffer[reader->position++]);
}

char* readerGetLine(LineReader* reader, char* out, int size) {
    int count = 0;
    while (count < size - 1) {
        const int c = readerGetByte(reader);
        if (c == -1) {
            if (reader->failed || count == 0) {
                return nullptr;
            }
            break;
        }
        if (c == '\r') {
            readerGetByte(reader); // taken to be the LF
            break;
        }
        if (c == '\n' || c == '\0') {
            break;
        }
        out[count++] = static_cast<char>(c);
    }
    out[count] = '\0';
    return out;
}

int readerRead(LineReader* reader, char* dest, int max) {
    if (reader->failed || reader->atEnd) {
        return -1;
    }
    // A block of the buffer's size with the buffer empty is received where it
    // goes, without passing through the buffer.
    if (reader->position >= reader->filled && max >= static_cast<int>(sizeof reader->buffer)) {
        const int count = readerReceive(reader, dest, sizeof reader->buffer);
        return count > 0 ? count : -1;
    }
    if (reader->position >= reader->filled && !readerFill(reader)) {
        return -1;
    }
    const int count = std::min(max, reader->filled - reader->position);
    std::memcpy(dest, reader->buffer + reader->position, static_cast<std::size_t>(count));
    reader->position += count;
    return count;
}

int readerAtEnd(const LineReader* reader) {
    return reader->atEnd || reader->failed;
}

int readerFailed(const LineReader* reader) {
    return reader->failed;
}

int matchHeader(const char* line, const char** value) {
    for (int index = 0; index < static_cast<int>(std::size(KNOWN_HEADERS)); ++index) {
        const char* name = KNOWN_HEADERS[index];
        std::size_t i = 0;
        while (name[i] != '\0' && std::tolower(static_cast<unsigned char>(line[i])) ==
                                      std::tolower(static_cast<unsigned char>(name[i]))) {
            ++i;
        }
        if (name[i] != '\0' || line[i] != ':') {
            continue;
        }
        const char* start = std::strchr(line, ' ');
        if (start == nullptr) {
            start = line + std::strlen(line);
        }
        while (*start == ' ') {
            ++start;
        }
        *value = start;
        return index;
    }
    return -1;
}

int receiveReply(ByteSource source, Job* job, ReplyInfo& reply) {
    std::unique_ptr<char[]> line(new (std::nothrow) char[LINE_BUFFER_SIZE]);
    if (!line) {
        logWrite(job->log, LOG_NORMAL, "Dave, my memory is fading!");
        return 1;
    }
    std::unique_ptr<LineReader, void (*)(LineReader*)> reader(readerOpen(source), readerClose);
    if (!reader) {
        logWrite(job->log, LOG_NORMAL, "Dave, my memory is fading!");
        return 1;
    }
    if (receiveHeader(reader.get(), line.get(), job, reply) != 0) {
        return 1;
    }
    if (reply.status != 200) {
        return 0;
    }
    return receiveBody(reader.get(), line.get(), job, reply);
}
