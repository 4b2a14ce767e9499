// A vfat image (mkfs.vfat) mounted through FUSE (fusefat) as a desktop
// mounts a USB stick: the modes are the mount's (umask 022), xattrs are
// refused, and vfat's rules decide the names.
#pragma once

#include <string>

struct VfatMount {
    // The image and its mount point go into `dir`.
    explicit VfatMount(const std::string& dir);
    ~VfatMount();
    VfatMount(const VfatMount&) = delete;
    VfatMount& operator=(const VfatMount&) = delete;

    // False where FUSE cannot be had (no /dev/fuse, no fusefat).
    bool mounted = false;
    std::string path; // the mount point
};
