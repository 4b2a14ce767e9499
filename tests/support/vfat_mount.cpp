/*
 * Formats an image file as FAT and mounts it through FUSE on a directory beside it, for as long as
 * the object lives. `mounted` turns true only once the path is seen on a FUSE file system.
 */
#include "tests/support/vfat_mount.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

constexpr long FUSE_MAGIC = 0x65735546;

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool onFuse(const std::string& path) {
    struct statfs system {};
    return statfs(path.c_str(), &system) == 0 && system.f_type == FUSE_MAGIC;
}

} // namespace

VfatMount::VfatMount(const std::string& dir) : path(dir + "/stick") {
    const std::string image = dir + "/stick.img";
    // Each step needs the one before, so the first failure returns with nothing mounted.
    if (mkdir(path.c_str(), 0755) != 0 || !run("truncate -s 64M '" + image + "'") ||
        !run("mkfs.vfat '" + image + "'") ||
        !run("fusefat -o rw+,umask=022 '" + image + "' '" + path + "'"))
        return;
    // fusefat answers once its daemon serves the mount.
    for (int i = 0; i < 100 && !mounted; ++i) {
        // Up to 100 looks 20 ms apart give the daemon about two seconds.
        mounted = onFuse(path);
        if (!mounted)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

VfatMount::~VfatMount() {
    // A file still open from the test keeps the mount busy a moment.
    for (int i = 0; i < 50 && onFuse(path); ++i) {
        // Tried up to 50 times, ending once the path has left FUSE; a path never mounted runs no
        // command.
        if (!run("fusermount -u '" + path + "'"))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
