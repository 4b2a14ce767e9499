/*
 * Creates the folders above a path by recursion, the topmost missing one first, because mkdir
 * makes only one level at a time.
 */
#include "platform/directories.h"

#include <sys/stat.h>

int makeParentDirectories(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return 0;
    std::string parent = path.substr(0, slash);
    struct stat info {};
    if (stat(parent.c_str(), &info) != 0) {
        makeParentDirectories(parent);
        mkdir(parent.c_str(), 0777);
    }
    return 0;
}
