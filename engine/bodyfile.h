// The file a 200 body is received into: a part file beside the item, filled
// through large buffers, that takes the item's name only once it is whole on
// disk, so that a write that fails (a full disk) leaves the copy of an earlier
// run as it was.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The thread that writes full buffers while the next one fills.
struct BodyWriter {
    int fd;
    std::mutex lock;
    std::condition_variable changed;
    const char* data; // the buffer being written, none while the writer waits
    std::size_t count;
    bool failed;
    bool done;
};

struct BodyFile {
    int fd = -1;
    std::string partPath;
    char* buffer = nullptr; // the one that fills; none: every block is written as it comes
    char* spare = nullptr;  // the one the writer may hold
    std::size_t used = 0;
    std::unique_ptr<BodyWriter> writer;
    std::thread thread;
};

// Creates the part file for `localPath`, and the directories it needs; 0, or
// -1 with errno set.
int bodyFileCreate(BodyFile& file, const std::string& localPath);
// Where the next at most `size` bytes are received: the free end of the
// buffer, written out first when they no longer fit, or `block` without a
// buffer. None when that write fails.
char* bodyFileSlot(BodyFile& file, char* block, std::size_t size);
// Takes the `count` bytes received at `slot` into the file; 1 when a write failed.
int bodyFileCommit(BodyFile& file, const char* slot, std::size_t count);
// Writes what is left (none when `write` is false: an earlier write has
// failed), ends the writer and closes the file; 1 when a write failed.
int bodyFileFinish(BodyFile& file, bool write);
// Gives the finished part file the item's name; 0 when done, else the part
// file is gone.
int bodyFileStore(BodyFile& file, const std::string& localPath);
// Removes the finished part file.
void bodyFileDiscard(BodyFile& file);
