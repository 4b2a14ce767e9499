/*
 * Compares the file system type of an open descriptor with a fixed list of type numbers.
 */
#include "platform/volumes.h"

#include <algorithm>
#include <iterator>
#include <sys/vfs.h>

bool onStickOrShare(int fd) {
    constexpr unsigned long types[] = {
        0x4d44,     // vfat
        0x2011BAB0, // exFAT
        0x5346544e, // NTFS
        0x7366746e, // NTFS3
        0x65735546, // FUSE
        0xFF534D42, // CIFS
        0xFE534D42, // SMB2
    };
    struct statfs system {};
    // A descriptor whose file system cannot be queried counts as not being on the list.
    if (fstatfs(fd, &system) != 0)
        return false;
    const auto type = static_cast<unsigned long>(system.f_type);
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}
