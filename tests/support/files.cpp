/*
 * Sets up, lists and removes the trees that tests work on. Listings walk recursively with error
 * codes and are sorted, because directory order is not fixed and tests compare whole lists.
 */
#include "tests/support/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "crawl/statefolder.h"
#include "platform/readfile.h"

std::string makeTempDir(const std::string& prefix) {
    std::string pattern = ::testing::TempDir() + prefix + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so the pattern afterwards holds the real
    // path.
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

void removeTree(const std::string& path) {
    std::error_code ignored;
    // Folders made read-only by a test must be writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator enters a folder only on its next increment, so the mode is changed in time
        // for the descent.
        if (it->is_directory(ignored))
            chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> filesBelow(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Only a state folder directly below `dir` is skipped; one of the same name deeper down
        // counts as stored content.
        if (it.depth() == 0 && it->path().filename() == STATE_FOLDER_NAME) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            files.push_back(std::filesystem::relative(it->path(), dir).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> keptBodies(const std::string& dataDir) {
    const std::string folder = dataDir + "/" + STATE_FOLDER_NAME + "/bodies";
    std::vector<std::string> bodies;
    for (const std::string& name : filesBelow(folder))
        bodies.push_back(readFile(folder + "/" + name));
    return bodies;
}

std::vector<std::string> namesVfatRefuses(const std::string& dir) {
    std::vector<std::string> refused;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with("|orig") || name.ends_with("|ea"))
            continue;
        const bool refusedCharacter = std::any_of(name.begin(), name.end(), [](char c) {
            // Without the unsigned cast, UTF-8 bytes above 0x7F could be negative and pass for
            // control characters.
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F || std::strchr("\"*:<>?\\|", c) != nullptr;
        });
        if (refusedCharacter || name.ends_with('.') || name.ends_with(' '))
            refused.push_back(std::filesystem::relative(it->path(), dir).string());
    }
    std::sort(refused.begin(), refused.end());
    return refused;
}

std::string readFile(const std::string& path) {
    std::string text;
    readWholeFile(path, text);
    return text;
}

void writeFile(const std::string& path, const std::string& contents) {
    // The temporary stream is closed at the end of this statement, so the contents can be read
    // back at once.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    // The signal is ignored before the limit drops, so no write can end the process in between;
    // the destructor restores them in the opposite order.
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit changes, since an unprivileged process could not raise a lowered hard
    // limit again.
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
}
