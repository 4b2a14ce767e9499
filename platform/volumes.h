// The file systems USB sticks and shared drives are mounted with.
#pragma once

// Whether `fd` lies on vfat, exFAT, NTFS (in the kernel or through FUSE),
// another FUSE file system, or an SMB share. There the mount decides every
// file's mode and chmod changes nothing, and memory that processes share
// through a file cannot be relied on.
bool onStickOrShare(int fd);
