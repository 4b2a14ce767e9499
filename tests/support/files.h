// Files and folders as the tests set them up and look at them afterwards.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

// A fresh directory under the test's temporary directory; empty when none
// could be made.
std::string makeTempDir(const std::string& prefix);
// Removes `path` and all below it, read-only folders included.
void removeTree(const std::string& path);
// Every regular file below `dir`, as paths relative to it, sorted; a data
// directory's state folder is not among what the run stored.
std::vector<std::string> filesBelow(const std::string& dir);
// The bytes of each body kept apart in the state folder of `dataDir`, in
// the order of their names.
std::vector<std::string> keptBodies(const std::string& dataDir);
// Every file and folder below `dir`, relative to it and sorted, whose name a
// vfat file system refuses (a '"', '*', ':', '<', '>', '?', '\\', '|' or a
// control character) or changes (a closing dot or blank); the program's own
// side copies of converted pages (`|orig`) and attribute companions (`|ea`)
// are left out.
std::vector<std::string> namesVfatRefuses(const std::string& dir);
// The whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

// While it lives, the soft limit on the size of files this process writes;
// SIGXFSZ is ignored so that a write past it fails with EFBIG, the way it fails
// on a full disk (also for root), instead of ending the test.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    sighandler_t oldHandler_ = SIG_DFL;
};
