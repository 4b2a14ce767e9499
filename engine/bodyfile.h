// The file a 200 body is received into: a part file in the state folder, filled
// through large buffers, that takes the item's name only once it is whole on
// disk, so that a write that fails (a full disk) or a body that was cut leaves
// the copy of an earlier run as it was. The writer holds a lock on the part
// file from its creation to its end, so that a later run can tell a leftover
// of a run that was killed from the file of a run still going.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// Where receives go: at least this much room each, so that a fast download
// costs few calls.
constexpr std::size_t BODY_RECEIVE_SIZE = 64 * 1024;

// The thread that writes full buffers while the next one fills.
struct BodyWriter {
    int fd;
    std::mutex lock;
    std::condition_variable changed;
    const char* data; // the buffer being written, none while the writer waits
    std::size_t count;
    int error; // errno of the first write that failed
    bool done;
};

struct BodyFile {
    int fd = -1; // open, and locked, until the part file is stored or discarded
    // Where the file lies: `partPath` is seen from `dirFd`, which for a part
    // file beside its item is `itemDirFd`, the item's directory opened
    // below the data directory and closed with the file.
    int dirFd = AT_FDCWD;
    int itemDirFd = -1;
    std::string partPath;
    char* buffer = nullptr; // the one that fills; none: every block is written as it comes
    char* spare = nullptr;  // the one the writer may hold, made when a body passes one buffer
    std::size_t used = 0;
    bool flushed = false; // some of the body has left the buffer
    int error = 0;        // errno of the first write that failed
    std::unique_ptr<BodyWriter> writer;
    std::thread thread;
};

// Creates the part file for `localPath`, and the directories it needs, below
// the data directory `root` as openBeneath reaches it; 0, or -1 with errno
// set, ELOOP when a symbolic link stands on the way or as the item. The part
// file lies in `partsFolder` (the state folder's), so that the tree holds
// nothing but its items, unless that is -1 or on another file system than
// the item's directory, where no rename could bring it; it lies beside the
// item then, and the first time in a run that it writes into a directory, it
// removes the part files and temporary files there that no live run holds.
int bodyFileCreate(BodyFile& file, const std::string& root, const std::string& localPath,
                   int partsFolder);
// Removes every part file in `partsFolder`: the folder of the one run that
// holds the data directory, opened before it makes any.
void removePartFiles(int partsFolder);
// Where the next bytes are received, `room` of them: the free end of the
// buffer, written out first when less than BODY_RECEIVE_SIZE is free, or
// `block` (of `blockSize`) without a buffer. None when that write fails.
char* bodyFileSlot(BodyFile& file, char* block, std::size_t blockSize, std::size_t& room);
// Takes the `count` bytes received at `slot` into the file; non-zero when a
// write failed (`error` says why).
int bodyFileCommit(BodyFile& file, const char* slot, std::size_t count);
// Writes what is left (nothing when `write` is false: an earlier write has
// failed) and ends the writer; 0, or the errno of the write that failed.
int bodyFileFinish(BodyFile& file, bool write);
// The whole body, when it is still in memory after bodyFileFinish; none when
// it was larger than one buffer. Valid until the thread's next body.
std::string_view bodyFileBytes(const BodyFile& file);
// Gives the finished part file the item's name; `replacing` says that an
// earlier copy is there, whose dates go with it. 0 when done; else the errno
// of the rename, and the part file is gone, or of the removal of the earlier
// copy's attributes, which the new copy, now in place, may still carry.
// A symbolic link on the way or as the item is refused (ELOOP).
int bodyFileStore(BodyFile& file, const std::string& root, const std::string& localPath,
                  bool replacing);
// Removes the finished part file.
void bodyFileDiscard(BodyFile& file);
// Makes `fd`, open for appending to `name` in the folder `dirFd`, the file
// the body goes into, after what it holds. Its bytes are never in memory:
// bodyFileBytes has none.
void bodyFileAppendTo(BodyFile& file, int dirFd, const std::string& name, int fd);
// Moves the finished file into the folder `dirFd`, readable by its owner
// alone, under a new name of its own (set in `name`); 0, or the errno of
// the move that failed, and the file stays where it was.
int bodyFileMove(BodyFile& file, int dirFd, std::string& name);
// Closes the finished file, which stays where it is.
void bodyFileLeave(BodyFile& file);
