/*
 * Records the raw reply of one exchange while the connection delivers it. wireBegin installs
 * receive as the connection's tap, which fills memory first and then the spool file; wireEnd
 * removes the tap, hands the record to the recorder and clears the capture. The state lives in the
 * fetch record's wire, so one record holds one capture at a time.
 */
#include "engine/wirecapture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "engine/fetchrecord.h"
#include "platform/writefile.h"

namespace {

// An unnamed file beside the WARC files; where their file system has none
// (vfat, FUSE), one made in the temporary folder and unlinked at once.
int openSpool(int folder) {
    const int fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only errors that mean unnamed files are unsupported lead to the fallback; others, such as a
    // full disk, go to the caller in errno.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    const char* tmp = std::getenv("TMPDIR");
    std::string path =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/quillomat-reply-XXXXXX";
    const int named = mkostemp(path.data(), O_CLOEXEC);
    if (named >= 0)
        unlink(path.c_str());
    return named;
}

// Past the memory's share, the bytes go to the unnamed file, made at the
// first of them; once that fails the rest is not kept.
void receive(void* context, const char* data, std::size_t size) {
    auto* fetch = static_cast<FetchRecord*>(context);
    WireCapture& wire = fetch->wire;
    if (wire.error != 0)
        return;
    const std::size_t room =
        wire.memory.size() < WIRE_MEMORY_BYTES ? WIRE_MEMORY_BYTES - wire.memory.size() : 0;
    // A chunk may be split: with 1048000 bytes held, 576 of the next 1000 fill the memory and 424
    // go to the file.
    const std::size_t kept = std::min(room, size);
    wire.memory.append(data, kept);
    wire.size += static_cast<std::int64_t>(kept);
    if (kept == size)
        return;
    if (wire.spoolFd < 0) {
        wire.spoolFd = openSpool(fetch->recorder.spoolDir);
        if (wire.spoolFd < 0) {
            wire.error = errno;
            return;
        }
    }
    // A failed write leaves its bytes out of size, and the error stops later chunks at the top, so
    // no gap can arise in what is counted.
    wire.error = writeAll(wire.spoolFd, data + kept, size - kept);
    if (wire.error == 0)
        wire.size += static_cast<std::int64_t>(size - kept);
}

void drop(FetchRecord* fetch) {
    WireCapture& wire = fetch->wire;
    fetch->connection.tap = {};
    if (wire.spoolFd >= 0)
        close(wire.spoolFd);
    wire.spoolFd = -1;
    wire.active = false;
    wire.memory.clear();
    wire.request.clear();
    wire.size = 0;
    wire.error = 0;
}

} // namespace

WireCapture::~WireCapture() {
    if (spoolFd >= 0)
        close(spoolFd);
}

void wireBegin(FetchRecord* fetch, const std::string& request, const char* target) {
    // Without a recorder the capture stays inactive, which makes the matching wireEnd do nothing.
    if (fetch->recorder.exchange == nullptr)
        return;
    drop(fetch);
    WireCapture& wire = fetch->wire;
    wire.active = true;
    wire.target = target != nullptr ? target : "";
    wire.peer = connectionPeerAddress(fetch->connection);
    wire.date = wireDateNow();
    wire.request = request;
    fetch->connection.tap = {receive, fetch};
}

void wireEnd(FetchRecord* fetch, const WireEnd& end) {
    if (!fetch->wire.active)
        return;
    fetch->connection.tap = {};
    WireEnd told = end;
    // A reason given by the caller wins; a spool failure is told only when the reply itself came
    // whole.
    if (told.truncated == nullptr && fetch->wire.error != 0)
        told.truncated = "unspecified";
    // The recorder must take what it needs during this call, as drop then closes the spool and
    // empties the buffers.
    fetch->recorder.exchange(fetch->recorder.context, *fetch, told);
    drop(fetch);
}

std::string wireDateNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char text[96];
    // Nanoseconds are cut, not rounded: 123456789 prints as 123456.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  now.tv_nsec / 1000);
    return text;
}

const char* wireCutReason(const FetchRecord& fetch) {
    return fetch.connection.aborted || fetch.stopRequested ? "unspecified" : "disconnect";
}
