// Files of the data directory, reached without following a symbolic link
// below it: a link planted there must not send a write, or a read, to a file
// elsewhere. The data directory itself, and the path to it, are the user's
// and may be links. Paths are as the user sees them: `root` (empty: the
// current directory), then '/' and the part below it, as item paths are made.
#pragma once

#include <string>
#include <sys/types.h>

// Opens `path` below `root` as open(2) would with `flags`, with O_CLOEXEC, and
// O_NOFOLLOW unless O_PATH is asked for. -1 with errno set: ELOOP when a
// symbolic link stands on the way or at the end, EXDEV when `path` is not
// below `root`.
int openBeneath(const std::string& root, const std::string& path, int flags, mode_t mode = 0);
// The directory that holds `path`, opened O_PATH as openBeneath does, with
// the last component of `path` in `name`; -1 with errno set.
int openParentBeneath(const std::string& root, const std::string& path, std::string& name);
// Creates the missing directories above `path`. 0, or an errno value: ELOOP
// for a symbolic link on the way, ENOTDIR for something else that is no
// directory, whose path is then set in `blocking` when one is given.
int makeDirectoriesBeneath(const std::string& root, const std::string& path,
                           std::string* blocking = nullptr);
// Renames `from` to `to`, both below `root`; 0, or an errno value.
int renameBeneath(const std::string& root, const std::string& from, const std::string& to);
// Removes the file `path`; 0, or an errno value.
int removeBeneath(const std::string& root, const std::string& path);
// The first symbolic link on the way to `path`, `path` itself included, as
// the user sees it; empty when there is none.
std::string symlinkBeneath(const std::string& root, const std::string& path);
// Walks each path component by component, as on a kernel without openat2.
// For tests of that walk only.
void forceBeneathWalk(bool force);
