// The names under which items are stored, and the ways of finding a stored
// item again. By default an item keeps the classic mode's name (mapLocalPath). With
// link conversion the names are the ones a browser opening the tree from
// disk finds: the URL's path percent-decoded, the query part of the name,
// and ".html" on every HTML item. Storing and link conversion both go
// through here, so that a reference is mapped exactly as its item was stored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct Settings;
struct UrlParts;

// The folder at the root of a data directory where a run keeps what outlives
// it (the journal). It shares the root with the hosts' folders, so no host's
// folder is ever given its name.
inline constexpr const char* STATE_FOLDER_NAME = ".quillomat";

// The classic mode's local path field holds at most 261 characters.
constexpr std::size_t LOCAL_PATH_WIDTH = 262;
// The longest name component a Linux file system takes.
constexpr std::size_t NAME_COMPONENT_MAX = 255;

// A component longer than NAME_COMPONENT_MAX, cut and given a hash of the
// whole, its extension kept; a shorter one as it is. The result leaves room
// for ".html" within NAME_COMPONENT_MAX.
std::string fitNameComponent(std::string_view component);

// The classic mode's name of the item: the host's folder below the data
// directory (used as given; none or empty: the current one; a host named as
// the state folder, or as such a host moved aside, with a '_' in front),
// then the URL's path with the characters no stored name may carry
// (< > " | + ? * &) made '.' and a "." or ".." segment made "%2E" or
// "%2E%2E". 0 with the path in `out`; non-zero when it would not fit
// LOCAL_PATH_WIDTH (nothing is written to `out` then).
int mapLocalPath(const std::optional<std::string>& dataPath, const UrlParts& parts,
                 std::string& out);

// The item's name before the disk is looked at: the classic mode's name, with long
// URLs and paths allowed under page requisites or link conversion, and the
// browser's names under link conversion. 0 with the path in `out`; non-zero
// when the path would be too long (nothing is written to `out` then).
int mapItemPath(const Settings& settings, const UrlParts& parts, std::string& out);

// `path` with ".html" added to its last component, or empty when that
// already ends in ".html" or ".htm"; `path` with ".css" added, or empty when
// it ends in ".css". A browser opening files takes their type from the name:
// it shows a page named otherwise as text and refuses such a style sheet.
std::string htmlVariantPath(const std::string& path);
std::string cssVariantPath(const std::string& path);

// Where the item of the mapped `path` is stored, by what is on disk: the
// file itself, else its HTML or CSS variant, else, when a directory holds the
// name, that directory's "index.html". None when nothing of these is a file.
// The paths are below the data directory `root`, where a symbolic link is
// never followed: a link is no file.
std::optional<std::string> findStoredFile(const std::string& root, const std::string& path);

// Under link conversion, the paths an item of the mapped `path` is stored
// at: `path` for most bodies, `htmlPath` for an HTML body and `cssPath` for a
// style sheet (empty: `path` itself). A name that a directory holds is stored
// as that directory's "index.html"; a page or style sheet keeps its own name
// with its ending added beside the directory.
struct ItemPaths {
    std::string path;
    std::string htmlPath;
    std::string cssPath;
};
ItemPaths browserItemPaths(const std::string& root, const std::string& path);

// Creates the directories above `path`. A stored file that stands where a
// directory is needed below the data directory (which is the user's) moves
// into it as "index.html", with its side files, so that neither item is lost.
// 0, or the errno of what failed: ELOOP for a symbolic link on the way,
// which is not followed.
int makeItemDirectories(const std::optional<std::string>& dataPath, const std::string& path);

// Where a converted file keeps the bytes it was stored with. The name holds
// a '|', which local path mapping never leaves in a name, so it can never be
// an item's.
std::string originalCopyPath(const std::string& localPath);
// Keeps the bytes the item was stored with as its original copy, unless it
// has one already; 0, or an errno value. Made anywhere else, a copy would
// go unseen in a directory this program has looked into already.
int keepOriginalCopy(const std::string& root, const std::string& localPath);
// The bytes the item came with: its original copy when link conversion has
// rewritten it, else the file itself. The links of a page are read from here.
std::string storedOriginalPath(const std::string& root, const std::string& localPath);
// Drops the original copy of an item whose new body has just been stored.
void discardOriginalCopy(const std::string& root, const std::string& localPath);
