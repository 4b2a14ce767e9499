// The names under which items are stored, and the ways of finding a stored
// item again. By default an item keeps the classic mode's name (mapLocalPath). With
// link conversion the names are the ones a browser opening the tree from
// disk finds: the URL's path percent-decoded, the query part of the name,
// and ".html" on every HTML item; as portable names every character that
// another file system refuses is written as an escape, as Linux names only
// the separator, the controls and '|' are replaced. Storing and link
// conversion both go through here, so that a reference is mapped exactly as
// its item was stored.
#pragma once

#include <cstddef>
#include <cstdint>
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
// browser's names under link conversion. `names` is the value of
// WebSettings::convert that the tree is named by: the settings' own, or the
// other form of conversion when the tree was made with that one. 0 with the
// path in `out`; non-zero when the path would be too long (nothing is
// written to `out` then).
int mapItemPath(const Settings& settings, std::uint32_t names, const UrlParts& parts,
                std::string& out);

// `path` with ".html" added to its last component, or empty when that
// already ends in ".html" or ".htm"; `path` with ".css" added, or empty when
// it ends in ".css". A browser opening files takes their type from the name:
// it shows a page named otherwise as text and refuses such a style sheet.
// The component is fitted (fitNameComponent) with its ending.
std::string htmlVariantPath(const std::string& path);
std::string cssVariantPath(const std::string& path);

// Where the item of the mapped `path` is stored, by what is on disk: the
// file itself, else its HTML or CSS variant, else, when a directory holds the
// name, that directory's "index.html"; under portable names (`names`, as
// mapItemPath takes it) each of the first three kept apart by case
// (caseApartPath) before it. None when nothing of these is a file. The paths
// are below the data directory `root`, where a symbolic link is never
// followed: a link is no file.
std::optional<std::string> findStoredFile(const std::string& root, const std::string& path,
                                          std::uint32_t names);

// Under link conversion, the paths an item of the mapped `path` is stored
// at: `path` for most bodies, `htmlPath` for an HTML body and `cssPath` for a
// style sheet (empty: `path` itself). A name that a directory holds is stored
// as that directory's "index.html"; a page or style sheet keeps its own name
// with its ending added beside the directory. Under portable names each path
// is kept apart by case (caseApartPath) and claimed.
struct ItemPaths {
    std::string path;
    std::string htmlPath;
    std::string cssPath;
};
ItemPaths browserItemPaths(const std::string& root, const std::string& path, std::uint32_t names);

// `path` with a short hash of its last component before the extension
// ("A.html" as "A~1b2c3d4e.html"), the name that keeps it apart from another
// that differs from it in ASCII case alone: a case-insensitive file system
// (vfat, exFAT, NTFS as Windows uses it) would take the two for one file.
std::string caseApartVariant(const std::string& path);
// `path`, or its caseApartVariant when its directory holds, or this run has
// claimed, another name that equals its last component but for ASCII case
// (the later of two such names takes the hash); a name this run takes is
// claimed. The check and the claim are one step under a lock, so two fetching
// threads placing "a.html" and "A.html" at once never both take the plain name.
std::string caseApartPath(const std::string& root, const std::string& path);

// Where the item of `parts`, stored at `stored` under the names `from` (as
// mapItemPath takes them), goes under the names `to`: the same form of its
// name (the name itself, its HTML or CSS variant, its directory's
// "index.html"), under portable names kept apart by case. None when `stored`
// is none of these forms, or the path under `to` would be too long.
std::optional<std::string> renamedItemPath(const Settings& settings, const UrlParts& parts,
                                           const std::string& stored, std::uint32_t from,
                                           std::uint32_t to);
// Moves the stored item at `from` to `to` with its side files, making the
// directories `to` needs below the data directory and removing those that
// `from` leaves empty. 0, EEXIST when something is at `to` already (nothing
// is moved then), or the errno of what failed.
int moveStoredItem(const std::optional<std::string>& dataPath, const std::string& from,
                   const std::string& to);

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
// The bytes the item came with: its original copy when link conversion has
// rewritten it, else the file itself. The links of a page are read from here.
std::string storedOriginalPath(const std::string& root, const std::string& localPath);
// Drops the original copy of an item whose new body has just been stored.
void discardOriginalCopy(const std::string& root, const std::string& localPath);
