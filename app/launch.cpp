/*
 * Works out where a run reads and writes its profile and data, and locks that profile. The Launch
 * filled from the environment carries the directories to the later calls, with an empty profileDir
 * standing for the current directory. Loading and saving enter the profile's directory for their
 * own duration and then go back. launchFrom has to run first, because it may change both the
 * argument count and the current directory.
 */
#include "app/launch.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/settings.h"
#include "platform/readfile.h"

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// An XDG base directory: the variable when it holds an absolute path, else
// the default under the home directory.
std::string baseDir(const char* variable, const std::string& home, const char* fallback) {
    std::string value = environment(variable);
    if (!value.empty() && value.front() == '/')
        return value;
    return home + "/" + fallback;
}

// An absolute path in the environment wins over the user-dirs.dirs text, and that wins over
// Downloads under the home directory.
std::string downloadDir(const std::string& home, const std::string& configDir) {
    std::string named = environment("XDG_DOWNLOAD_DIR");
    if (!named.empty() && named.front() == '/')
        return named;
    std::string userDirs;
    readWholeFile(configDir + "/user-dirs.dirs", userDirs);
    named = downloadDirFrom(userDirs, home);
    return named.empty() ? home + "/Downloads" : named;
}

} // namespace

std::string downloadDirFrom(std::string_view userDirs, const std::string& home) {
    constexpr std::string_view KEY = "XDG_DOWNLOAD_DIR=\"";
    std::string found;
    while (!userDirs.empty()) {
        std::size_t end = userDirs.find('\n');
        std::string_view line = userDirs.substr(0, end);
        userDirs = end == std::string_view::npos ? std::string_view() : userDirs.substr(end + 1);
        std::size_t first = line.find_first_not_of(" \t");
        // substr stops at the line's end, so a line shorter than KEY compares unequal and is
        // skipped, as a comment line is.
        if (first == std::string_view::npos || line.substr(first, KEY.size()) != KEY)
            continue;
        std::string_view value = line.substr(first + KEY.size());
        std::size_t close = value.find('"');
        if (close == std::string_view::npos)
            continue;
        // With home /home/ann, $HOME/Load loses its first five characters and becomes
        // /home/ann/Load; $HOMER/x fits neither form and leaves found as it was.
        value = value.substr(0, close);
        // The format allows only these two forms; a later line overrides.
        if (value == "$HOME" || value.starts_with("$HOME/"))
            found = home + std::string(value.substr(5));
        else if (value.starts_with("/"))
            found = std::string(value);
    }
    return found;
}

Launch launchFrom(int& argc, char** argv) {
    Launch launch;
    if (environment("QUILLOMAT_LAUNCH") != "desktop")
        return launch;
    std::string home = environment("HOME");
    // Without an absolute home the run goes on like one from a shell, its arguments untouched.
    if (home.empty() || home.front() != '/')
        return launch;
    launch.desktop = true;
    std::string config = baseDir("XDG_CONFIG_HOME", home, ".config");
    launch.profileDir = config + "/quillomat";
    launch.dataDir = downloadDir(home, config) + "/Quillomat";
    if (argc > 1)
        launch.url = argv[1];
    // The caller's own count changes here, so the URL must be taken before this.
    argc = 1;
    std::error_code failed;
    std::filesystem::create_directories(launch.dataDir, failed);
    // This also catches a directory that could not be made, which is why the error code above goes
    // unread.
    if (chdir(launch.dataDir.c_str()) != 0)
        launch.dataDir.clear();
    return launch;
}

InProfileDir::InProfileDir(const Launch& launch) {
    // entered_ stays true and back_ stays -1, so the destructor changes nothing.
    if (launch.profileDir.empty())
        return;
    std::error_code failed;
    std::filesystem::create_directories(launch.profileDir, failed);
    // Opened before the move, since "." names another directory afterwards. If this fails, chdir
    // is not tried.
    back_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    entered_ = back_ >= 0 && chdir(launch.profileDir.c_str()) == 0;
}

InProfileDir::~InProfileDir() {
    if (back_ < 0)
        return;
    if (entered_ && fchdir(back_) != 0)
        entered_ = false;
    close(back_);
}

int loadProfile(const Launch& launch, Settings& settings) {
    InProfileDir here(launch);
    // The result is computed before here is destroyed, so the settings are read while still inside
    // the directory.
    return here.entered() ? loadSettings(settings) : 1;
}

int saveProfile(const Launch& launch, const Settings& settings) {
    InProfileDir here(launch);
    return here.entered() ? saveSettings(settings) : 1;
}

std::string profilePath(const Launch& launch) {
    if (!launch.profileDir.empty())
        return launch.profileDir + "/" + PROFILE_FILE_NAME;
    std::error_code failed;
    std::filesystem::path here = std::filesystem::current_path(failed);
    return (here / PROFILE_FILE_NAME).string();
}

bool claimProfile(Launch& launch) {
    if (!launch.profileDir.empty()) {
        std::error_code failed;
        std::filesystem::create_directories(launch.profileDir, failed);
    }
    launch.lockFd = lockProfile(launch.profileDir);
    // A directory that could not be locked (-2) still counts as claimed; another run's lock (-1)
    // does not.
    return launch.lockFd != -1;
}

int lockProfile(const std::string& profileDir) {
    // The directory itself is locked: no lock file is left behind, and a
    // directory that cannot be written can still be locked.
    std::string dir = profileDir.empty() ? "." : profileDir;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -2;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno.
        int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? -1 : -2;
    }
    // The descriptor stays open on purpose: closing it would release the lock.
    return fd;
}
