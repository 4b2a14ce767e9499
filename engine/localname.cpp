#include "engine/localname.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "core/settings.h"
#include "core/url.h"
#include "platform/beneath.h"
#include "platform/text.h"
#include "platform/xattr.h"

namespace {

constexpr char ORIGINAL_SUFFIX[] = "|orig";
constexpr char INDEX_NAME[] = "index.html";
// The room fitNameComponent keeps for ".html".
constexpr std::size_t FITTED_MAX = NAME_COMPONENT_MAX - 5;
// An extension longer than this is taken for part of the name when cutting.
constexpr std::size_t KEPT_EXTENSION_MAX = 16;

// Long names go with long URLs.
bool longNames(const Settings& settings) {
    return urlWidth(settings.web) > URL_WIDTH;
}

// What stands at `path` below the data directory: no file nor directory
// when a symbolic link does.
mode_t fileTypeBeneath(const std::string& root, const std::string& path) {
    const int fd = openBeneath(root, path, O_PATH);
    struct stat status {};
    const bool known = fd >= 0 && fstat(fd, &status) == 0;
    if (fd >= 0)
        close(fd);
    return known ? status.st_mode & S_IFMT : 0;
}

bool isRegularFile(const std::string& root, const std::string& path) {
    return fileTypeBeneath(root, path) == S_IFREG;
}

bool isDirectory(const std::string& root, const std::string& path) {
    return fileTypeBeneath(root, path) == S_IFDIR;
}

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The characters a browser's name may not hold: the separator, NUL and the
// other controls, which no file name should carry, and '|', which marks this
// program's own side files.
char browserSafe(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '/' || c == '|' ? '_' : c;
}

// Shell and wildcard characters make a tree awkward to handle from a shell
// and are refused by other file systems a mirror may be copied to. The set
// never changes, so that a later run maps every URL to the same name as the
// runs before it.
void replaceUnsafeCharacters(std::string& text) {
    for (char& c : text) {
        if (c != '\0' && std::strchr("<>\"|+?*&", c) != nullptr)
            c = '.';
    }
}

// A segment that the file system reads as "here" or "up" must not climb out
// of the tree.
void neutraliseDotSegment(std::string& segment) {
    if (segment == ".")
        segment = "%2E";
    else if (segment == "..")
        segment = "%2E%2E";
}

// How a segment of the URL's path becomes a name component.
enum SegmentForm {
    SEGMENT_CLASSIC, // the classic mode's: unsafe characters made '.'
    SEGMENT_FITTED,  // the same, cut to NAME_COMPONENT_MAX
    SEGMENT_BROWSER, // percent-decoded already: browser-safe and cut
};

// A decoded segment must not climb either, whatever escapes spelled it.
void appendSegment(std::string& path, std::string segment, SegmentForm form) {
    if (form == SEGMENT_BROWSER) {
        for (char& c : segment)
            c = browserSafe(c);
    } else {
        replaceUnsafeCharacters(segment);
    }
    neutraliseDotSegment(segment);
    path += form == SEGMENT_CLASSIC ? segment : fitNameComponent(segment);
}

// The browser's name of the URL's path and query, below the host's folder.
std::string browserItemName(std::string_view uri) {
    std::string_view query;
    bool hasQuery = false;
    if (std::size_t question = uri.find('?'); question != std::string_view::npos) {
        query = uri.substr(question + 1);
        uri = uri.substr(0, question);
        hasQuery = true;
    }
    std::string name;
    for (;;) {
        const std::size_t slash = uri.find('/');
        std::string segment = percentDecode(uri.substr(0, slash));
        if (slash == std::string_view::npos) {
            if (segment.empty() && hasQuery)
                segment = INDEX_NAME;
            // The query stays as sent, its escapes telling values apart.
            if (hasQuery)
                segment.append("?").append(query);
            appendSegment(name, std::move(segment), SEGMENT_BROWSER);
            break;
        }
        appendSegment(name, std::move(segment), SEGMENT_BROWSER);
        name += '/';
        uri.remove_prefix(slash + 1);
    }
    return name;
}

// The classic mode's name of the path and query, each segment as `form` says.
std::string classicItemName(std::string_view uri, SegmentForm form) {
    std::string name;
    for (;;) {
        const std::size_t slash = uri.find('/');
        appendSegment(name, std::string(uri.substr(0, slash)), form);
        if (slash == std::string_view::npos)
            break;
        name += '/';
        uri.remove_prefix(slash + 1);
    }
    return name;
}

// The folder of a host's items, with its closing '/': the data directory (none
// or empty: the current one), then the host made safe as a name.
std::string hostFolderPath(const std::optional<std::string>& dataPath, const char* hostName) {
    // An empty data directory means the current directory here: the root of
    // the file system is no place for a download tree. The directory is the
    // user's own and is taken as it stands.
    std::string path;
    if (dataPath && !dataPath->empty())
        path = *dataPath + "/";

    std::string host = hostName != nullptr ? hostName : "";
    replaceUnsafeCharacters(host);
    // Only an IPv6 literal brings colons; its brackets keep the name apart
    // from every DNS name.
    std::replace(host.begin(), host.end(), ':', '.');
    neutraliseDotSegment(host);
    // No crawl writes into the state folder. A host already named with the
    // '_'s this adds gets one more, so that two hosts never share a folder.
    if (std::string_view(host).substr(std::min(host.find_first_not_of('_'), host.size())) ==
        STATE_FOLDER_NAME)
        host.insert(0, 1, '_');
    // An empty host must not make the path absolute.
    if (host.empty())
        host = "_";
    path += host;
    path += '/';
    return path;
}

// The folder's path and the item's name as one path, a folder's item named
// "index.html"; 0, or non-zero when it would not be shorter than `width`.
int placeInFolder(std::string path, std::string_view name, std::size_t width, std::string& out) {
    path += name;
    if (path.back() == '/')
        path += INDEX_NAME;
    if (path.size() >= width)
        return 1;
    out = std::move(path);
    return 0;
}

std::size_t lastSlash(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Only link conversion makes original copies, so most directories hold
// none, and looking for one at each item stored and scanned would cost a
// failed look-up every time. A directory's names are read at the first
// question about it; it may hold original copies from then on if one was
// there, or could not be told, or once this program makes or moves one into it.
struct OriginalCopyDirectories {
    std::mutex lock;
    std::unordered_map<std::string, bool> mayHold;
};

OriginalCopyDirectories& originalCopyDirectories() {
    static OriginalCopyDirectories directories;
    return directories;
}

std::string directoryPart(const std::string& path) {
    return path.substr(0, lastSlash(path));
}

bool holdsOriginalCopies(const std::string& directory) {
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr)
        return true;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        if (std::string_view(entry->d_name).ends_with(ORIGINAL_SUFFIX)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

bool mayHaveOriginalCopy(const std::string& localPath) {
    OriginalCopyDirectories& directories = originalCopyDirectories();
    std::string directory = directoryPart(localPath);
    {
        std::lock_guard guard(directories.lock);
        if (auto known = directories.mayHold.find(directory); known != directories.mayHold.end())
            return known->second;
    }
    // Read without the lock; a copy noted meanwhile wins over what was read.
    const bool holds = holdsOriginalCopies(directory);
    std::lock_guard guard(directories.lock);
    return directories.mayHold.try_emplace(std::move(directory), holds).first->second;
}

// Before the copy is made, so that no question in between misses it.
void noteOriginalCopy(const std::string& localPath) {
    OriginalCopyDirectories& directories = originalCopyDirectories();
    std::lock_guard guard(directories.lock);
    directories.mayHold.insert_or_assign(directoryPart(localPath), true);
}

// Moves a file with its side files; a side file that is not there is no failure.
int moveStoredFile(const std::string& root, const std::string& from, const std::string& to) {
    if (int error = renameBeneath(root, from, to); error != 0)
        return error;
    if (mayHaveOriginalCopy(from)) {
        noteOriginalCopy(to);
        renameBeneath(root, originalCopyPath(from), originalCopyPath(to));
    }
    renameBeneath(root, attributeCompanionPath(from), attributeCompanionPath(to));
    return 0;
}

// The file `path` becomes the directory `path` holding it as "index.html".
int moveIntoDirectory(const std::string& root, const std::string& path) {
    // A name with '|' is no item's; it begins like a part file, so that a
    // run killed in between leaves something the next run sweeps away.
    const std::size_t slash = lastSlash(path);
    const std::string aside =
        path.substr(0, slash) + "|part." + std::to_string(getpid()) + ".moving";
    if (int error = moveStoredFile(root, path, aside); error != 0)
        return error;
    const std::string index = path + "/" + INDEX_NAME;
    if (int error = makeDirectoriesBeneath(root, index); error != 0) {
        moveStoredFile(root, aside, path);
        return error;
    }
    return moveStoredFile(root, aside, index);
}

} // namespace

std::string fitNameComponent(std::string_view component) {
    if (component.size() <= NAME_COMPONENT_MAX)
        return std::string(component);
    std::string_view extension;
    if (std::size_t dot = component.rfind('.');
        dot != std::string_view::npos && component.size() - dot <= KEPT_EXTENSION_MAX)
        extension = component.substr(dot);
    char hash[24];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fnv1a(component)));
    std::size_t keep = FITTED_MAX - extension.size() - std::string_view(hash).size();
    // Not inside a UTF-8 sequence.
    while (keep > 0 && (static_cast<unsigned char>(component[keep]) & 0xC0) == 0x80)
        --keep;
    std::string fitted(component.substr(0, keep));
    fitted.append(hash).append(extension);
    return fitted;
}

int mapLocalPath(const std::optional<std::string>& dataPath, const UrlParts& parts,
                 std::string& out) {
    const std::string_view uri = parts.uri != nullptr ? parts.uri : "";
    return placeInFolder(hostFolderPath(dataPath, parts.host),
                         classicItemName(uri, SEGMENT_CLASSIC), LOCAL_PATH_WIDTH, out);
}

int mapItemPath(const Settings& settings, const UrlParts& parts, std::string& out) {
    if (!longNames(settings))
        return mapLocalPath(settings.dataPath, parts, out);
    const std::string_view uri = parts.uri != nullptr ? parts.uri : "";
    return placeInFolder(hostFolderPath(settings.dataPath, parts.host),
                         settings.web.convert != 0 ? browserItemName(uri)
                                                   : classicItemName(uri, SEGMENT_FITTED),
                         PATH_MAX, out);
}

namespace {

// `path` with `ending` added to its last component, or empty when that ends
// in `ending` or `alternative` already.
std::string variantPath(const std::string& path, std::string_view ending,
                        std::string_view alternative) {
    const std::size_t slash = lastSlash(path);
    const std::string_view name = std::string_view(path).substr(slash);
    if (endsWithNoCase(name, ending) || endsWithNoCase(name, alternative))
        return {};
    return path.substr(0, slash) + fitNameComponent(name) + std::string(ending);
}

} // namespace

std::string htmlVariantPath(const std::string& path) {
    return variantPath(path, ".html", ".htm");
}

std::string cssVariantPath(const std::string& path) {
    return variantPath(path, ".css", ".css");
}

std::optional<std::string> findStoredFile(const std::string& root, const std::string& path) {
    if (isRegularFile(root, path))
        return path;
    for (const std::string& variant : {htmlVariantPath(path), cssVariantPath(path)}) {
        if (!variant.empty() && isRegularFile(root, variant))
            return variant;
    }
    if (std::string index = path + "/" + INDEX_NAME; isRegularFile(root, index))
        return index;
    return std::nullopt;
}

ItemPaths browserItemPaths(const std::string& root, const std::string& path) {
    ItemPaths paths;
    paths.htmlPath = htmlVariantPath(path);
    paths.cssPath = cssVariantPath(path);
    if (std::optional<std::string> found = findStoredFile(root, path)) {
        paths.path = *found;
        for (std::string* variant : {&paths.htmlPath, &paths.cssPath}) {
            if (*found == *variant)
                variant->clear();
        }
    } else {
        paths.path = isDirectory(root, path) ? path + "/" + INDEX_NAME : path;
    }
    return paths;
}

int makeItemDirectories(const std::optional<std::string>& dataPath, const std::string& path) {
    const std::string root = dataPath.value_or("");
    // Each file in the way moves once, so the path's depth bounds the rounds.
    for (std::size_t round = 0; round <= path.size(); ++round) {
        std::string blocking;
        const int error = makeDirectoriesBeneath(root, path, &blocking);
        if (error != ENOTDIR || !isRegularFile(root, blocking))
            return error;
        if (int moved = moveIntoDirectory(root, blocking); moved != 0)
            return moved;
    }
    return ENOTDIR;
}

std::string originalCopyPath(const std::string& localPath) {
    return localPath + ORIGINAL_SUFFIX;
}

int keepOriginalCopy(const std::string& root, const std::string& localPath) {
    noteOriginalCopy(localPath);
    std::string name;
    const int dir = openParentBeneath(root, localPath, name);
    if (dir < 0)
        return errno;
    const std::string original = name + ORIGINAL_SUFFIX;
    struct stat status {};
    const int error = fstatat(dir, original.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ||
                              linkat(dir, name.c_str(), dir, original.c_str(), 0) == 0
                          ? 0
                          : errno;
    close(dir);
    return error;
}

std::string storedOriginalPath(const std::string& root, const std::string& localPath) {
    if (!mayHaveOriginalCopy(localPath))
        return localPath;
    std::string original = originalCopyPath(localPath);
    return isRegularFile(root, original) ? original : localPath;
}

void discardOriginalCopy(const std::string& root, const std::string& localPath) {
    if (mayHaveOriginalCopy(localPath))
        removeBeneath(root, originalCopyPath(localPath));
}
