// Where a run keeps its profile and its data, and whether it may write the
// profile. Started from a shell, both are the current directory. Started from
// the desktop's menu (QUILLOMAT_LAUNCH=desktop, set by the launcher), the
// current directory is the home directory, so the profile goes to the user's
// configuration directory and the data to a folder of the download directory.
#pragma once

#include <string>
#include <string_view>

struct Settings;

struct Launch {
    bool desktop = false;
    // Where QUILL.INI is read and written; empty for the current directory.
    std::string profileDir;
    // A desktop launch's data directory, made and made current at the start.
    std::string dataDir;
    // A desktop launch's URL (from the launcher's %U), for the URL field.
    std::string url;
    // The lock on the profile (-1 when none is held; see lockProfile).
    int lockFd = -1;
};

// From the environment and the arguments. A desktop launch takes its first
// argument as the URL for the field and leaves no argument for the command
// line, so the run stays interactive and saves its profile.
Launch launchFrom(int& argc, char** argv);

// While it lives, the profile's directory (made when missing) is the current
// one, so that the profile is opened by its bare name there.
class InProfileDir {
  public:
    explicit InProfileDir(const Launch& launch);
    ~InProfileDir();
    InProfileDir(const InProfileDir&) = delete;
    InProfileDir& operator=(const InProfileDir&) = delete;
    // False when the directory cannot be made or entered: the profile is then
    // neither read nor written.
    bool entered() const { return entered_; }

  private:
    int back_ = -1;
    bool entered_ = true;
};

// The download directory named in a user-dirs.dirs text (XDG_DOWNLOAD_DIR, a
// quoted path that is absolute or starts with $HOME/), or empty.
std::string downloadDirFrom(std::string_view userDirs, const std::string& home);

// The profile as read and written for this launch: loadSettings and
// saveSettings inside the profile's directory. Failures as theirs.
int loadProfile(const Launch& launch, Settings& settings);
int saveProfile(const Launch& launch, const Settings& settings);
// The profile's file, for messages.
std::string profilePath(const Launch& launch);

// For a run that will save its profile: false when another run holds the
// profile's lock, and this one must then leave the profile alone.
bool claimProfile(Launch& launch);

// Takes the lock that keeps two interactive runs from writing the same
// profile: a lock on the profile's directory, held until the program ends.
// Answers the open directory, -1 when another run holds the lock, -2 when the
// directory cannot be opened or locked.
int lockProfile(const std::string& profileDir);
