/*
 * Carries a cut body from one fetch to a later one, as a file in the folder and a record in
 * ItemKeeping. Each change to the record sets `changed`. File and record must agree on the length;
 * on a mismatch both go, as appended bytes would land at the wrong offset.
 */
#include "engine/keptbody.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/bodyfile.h"
#include "engine/replyheader.h"

void dropKeptBody(ItemKeeping& keeping) {
    if (keeping.body.name.empty())
        return;
    if (keeping.folder >= 0)
        unlinkat(keeping.folder, keeping.body.name.c_str(), 0);
    keeping.body = KeptBody{};
    keeping.changed = true;
}

bool keptBodyPresent(ItemKeeping& keeping) {
    struct stat status {};
    if (keeping.folder >= 0 && !keeping.body.name.empty() &&
        fstatat(keeping.folder, keeping.body.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && status.st_size == keeping.body.length && status.st_size > 0)
        return true;
    dropKeptBody(keeping);
    return false;
}

int openKeptBody(ItemKeeping& keeping) {
    // O_NONBLOCK keeps the open from waiting on a FIFO under that name; fstat then judges the very
    // file that will be appended to.
    const int fd = keeping.folder < 0 || keeping.body.name.empty()
                       ? -1
                       : openat(keeping.folder, keeping.body.name.c_str(),
                                O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_size == keeping.body.length)
        return fd;
    if (fd >= 0)
        close(fd);
    dropKeptBody(keeping);
    return -1;
}

bool keepCutBody(BodyFile& file, ItemKeeping& keeping, const ReplyHeader& reply,
                 std::int64_t completeLength, std::int64_t length, bool continued) {
    if (continued) {
        bodyFileLeave(file);
        // `length` counts the whole file: 1000 bytes kept and 500 added give 1500. The validators
        // stay those of the first reply.
        keeping.body.length = length;
        keeping.changed = true;
        return true;
    }
    std::string name;
    if (keeping.folder < 0 || length == 0 || bodyFileMove(file, keeping.folder, name) != 0) {
        bodyFileDiscard(file);
        return false;
    }
    // Dropped only after the move succeeded, so a failed one leaves the earlier body and its
    // record intact.
    dropKeptBody(keeping);
    keeping.body = {name, length, completeLength, reply.etag, reply.lastModified, reply.date};
    keeping.changed = true;
    return true;
}
