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
#include <vector>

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

// What portable names refuse: the characters that Windows and its file
// systems (vfat, exFAT, NTFS as Windows writes it) refuse in a name, '|' among
// them, the controls, and '/' from a decoded "%2F".
bool refusedPortably(unsigned char c) {
    return c < 0x20 || c == 0x7F || std::strchr("|<>:\"\\?*/", c) != nullptr;
}

// The length of the name's stem when it is a device name, which Windows
// opens as the device whatever extension follows; else 0.
std::size_t deviceStemLength(std::string_view component) {
    const std::string_view stem = component.substr(0, component.find('.'));
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
        if (equalsNoCase(stem, device))
            return stem.size();
    }
    const bool numbered = stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9' &&
                          (startsWithNoCase(stem, "COM") || startsWithNoCase(stem, "LPT"));
    return numbered ? stem.size() : 0;
}

// A portable name: each refused byte, and '%' itself, written "%HH"; so are
// a device name's last character ("CON" is "CO%4E", "com1.txt" "com%31.txt")
// and a closing dot or blank, which Windows drops. Every '%' of the result
// then starts an escape, so two names that differ stay apart.
std::string portableComponent(std::string_view component) {
    const std::size_t device = deviceStemLength(component);
    std::string out;
    out.reserve(component.size());
    for (std::size_t i = 0; i < component.size(); ++i) {
        const auto byte = static_cast<unsigned char>(component[i]);
        const bool closing = i + 1 == component.size() && (byte == '.' || byte == ' ');
        if (byte == '%' || refusedPortably(byte) || closing || (device != 0 && i + 1 == device))
            appendPercentEscape(out, byte);
        else
            out += component[i];
    }
    return out;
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
    SEGMENT_CLASSIC,  // the classic mode's: unsafe characters made '.'
    SEGMENT_FITTED,   // the same, cut to NAME_COMPONENT_MAX
    SEGMENT_BROWSER,  // percent-decoded already: browser-safe and cut
    SEGMENT_PORTABLE, // decoded but for '%' and '?': portable and cut
};

// A decoded segment must not climb either, whatever escapes spelled it.
// A portable name never ends in a dot, so it never climbs.
void appendSegment(std::string& path, std::string segment, SegmentForm form) {
    if (form == SEGMENT_PORTABLE) {
        path += fitNameComponent(portableComponent(segment));
        return;
    }
    if (form == SEGMENT_BROWSER) {
        for (char& c : segment)
            c = browserSafe(c);
    } else {
        replaceUnsafeCharacters(segment);
    }
    neutraliseDotSegment(segment);
    path += form == SEGMENT_CLASSIC ? segment : fitNameComponent(segment);
}

// The browser's name of the URL's path and query, below the host's folder,
// each segment in `form` (SEGMENT_BROWSER or SEGMENT_PORTABLE).
std::string browserItemName(std::string_view uri, SegmentForm form) {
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
        const std::string_view written = uri.substr(0, slash);
        // Under portable names the escapes of '%' and '?' stay escapes: a
        // decoded one would read as the '%' of an escape or as the query's
        // '?', and two URLs would share a name.
        std::string segment = percentDecode(written, form == SEGMENT_PORTABLE ? "%?" : "");
        if (slash == std::string_view::npos) {
            if (segment.empty() && hasQuery)
                segment = INDEX_NAME;
            // The query stays as sent, its escapes telling values apart.
            if (hasQuery)
                segment.append("?").append(query);
            appendSegment(name, std::move(segment), form);
            break;
        }
        appendSegment(name, std::move(segment), form);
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
// Under portable names the host's folder is a portable name as well.
std::string hostFolderPath(const std::optional<std::string>& dataPath, const char* hostName,
                           bool portable) {
    // An empty data directory means the current directory here: the root of
    // the file system is no place for a download tree. The directory is the
    // user's own and is taken as it stands.
    std::string path;
    if (dataPath && !dataPath->empty())
        path = *dataPath + "/";

    std::string host = hostName != nullptr ? hostName : "";
    if (portable) {
        // Escapes make a name up to three times as long as the host.
        host = fitNameComponent(portableComponent(host));
    } else {
        replaceUnsafeCharacters(host);
        // Only an IPv6 literal brings colons; its brackets keep the name apart
        // from every DNS name.
        std::replace(host.begin(), host.end(), ':', '.');
        neutraliseDotSegment(host);
    }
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
// there, or could not be told, or once this program moves one into it. This
// program no longer makes them: the ones it reads are an older run's.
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

// The directory opened to read its names, below the data directory as
// openBeneath reaches it; none when it cannot be, a link on the way included.
DIR* openDirectoryBeneath(const std::string& root, const std::string& directory) {
    const int fd = openBeneath(root, directory.empty() ? "." : directory, O_RDONLY | O_DIRECTORY);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr && fd >= 0)
        close(fd);
    return dir;
}

bool holdsOriginalCopies(const std::string& root, const std::string& directory) {
    DIR* dir = openDirectoryBeneath(root, directory);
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

bool mayHaveOriginalCopy(const std::string& root, const std::string& localPath) {
    OriginalCopyDirectories& directories = originalCopyDirectories();
    std::string directory = directoryPart(localPath);
    {
        std::lock_guard guard(directories.lock);
        if (auto known = directories.mayHold.find(directory); known != directories.mayHold.end())
            return known->second;
    }
    // Read without the lock; a copy noted meanwhile wins over what was read.
    const bool holds = holdsOriginalCopies(root, directory);
    std::lock_guard guard(directories.lock);
    return directories.mayHold.try_emplace(std::move(directory), holds).first->second;
}

// Before the copy is made, so that no question in between misses it.
void noteOriginalCopy(const std::string& localPath) {
    OriginalCopyDirectories& directories = originalCopyDirectories();
    std::lock_guard guard(directories.lock);
    directories.mayHold.insert_or_assign(directoryPart(localPath), true);
}

// The names of each directory that portable names were checked against, by
// their ASCII case folding: what was on disk at the first question about the
// directory, and each name claimed there since. ASCII folding is the part of
// case that every case-insensitive file system folds; names that differ
// beyond it are told apart by such file systems as by Linux, or not at all.
struct CaseNames {
    std::mutex lock;
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::string>>>
        byDirectory;
};

CaseNames& caseNames() {
    static CaseNames names;
    return names;
}

std::string foldedCase(std::string_view name) {
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), asciiLower);
    return folded;
}

void readCaseNames(const std::string& root, const std::string& directory,
                   std::unordered_map<std::string, std::vector<std::string>>& names) {
    DIR* dir = openDirectoryBeneath(root, directory);
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names[foldedCase(name)].emplace_back(name);
    }
    closedir(dir);
}

// Moves a file with its side files; a side file that is not there is no failure.
int moveStoredFile(const std::string& root, const std::string& from, const std::string& to) {
    if (int error = renameBeneath(root, from, to); error != 0)
        return error;
    if (mayHaveOriginalCopy(root, from)) {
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
    return placeInFolder(hostFolderPath(dataPath, parts.host, false),
                         classicItemName(uri, SEGMENT_CLASSIC), LOCAL_PATH_WIDTH, out);
}

int mapItemPath(const Settings& settings, std::uint32_t names, const UrlParts& parts,
                std::string& out) {
    if (!longNames(settings))
        return mapLocalPath(settings.dataPath, parts, out);
    const std::string_view uri = parts.uri != nullptr ? parts.uri : "";
    const bool portable = names == CONVERT_PORTABLE_NAMES;
    std::string name;
    switch (names) {
    case CONVERT_NONE:
        name = classicItemName(uri, SEGMENT_FITTED);
        break;
    case CONVERT_PORTABLE_NAMES:
        name = browserItemName(uri, SEGMENT_PORTABLE);
        break;
    default:
        name = browserItemName(uri, SEGMENT_BROWSER);
        break;
    }
    return placeInFolder(hostFolderPath(settings.dataPath, parts.host, portable), name, PATH_MAX,
                         out);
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
    // Fitted with its ending, which fitNameComponent keeps as the extension:
    // a name that fits alone may not fit once the ending is added.
    return path.substr(0, slash) + fitNameComponent(std::string(name) + std::string(ending));
}

} // namespace

std::string htmlVariantPath(const std::string& path) {
    return variantPath(path, ".html", ".htm");
}

std::string cssVariantPath(const std::string& path) {
    return variantPath(path, ".css", ".css");
}

std::string caseApartVariant(const std::string& path) {
    const std::size_t slash = lastSlash(path);
    const std::string_view name = std::string_view(path).substr(slash);
    std::string_view extension;
    if (std::size_t dot = name.rfind('.');
        dot != std::string_view::npos && dot > 0 && name.size() - dot <= KEPT_EXTENSION_MAX)
        extension = name.substr(dot);
    char hash[16];
    std::snprintf(hash, sizeof hash, "~%08llx",
                  static_cast<unsigned long long>(fnv1a(name) & 0xFFFFFFFFull));
    std::string apart(name.substr(0, name.size() - extension.size()));
    apart.append(hash).append(extension);
    return path.substr(0, slash) + fitNameComponent(apart);
}

std::string caseApartPath(const std::string& root, const std::string& path) {
    const std::size_t slash = lastSlash(path);
    const std::string name = path.substr(slash);
    if (name.empty())
        return path;
    CaseNames& names = caseNames();
    std::lock_guard guard(names.lock);
    auto [directory, added] = names.byDirectory.try_emplace(path.substr(0, slash));
    if (added)
        readCaseNames(root, directory->first, directory->second);
    // The first of its folding keeps the plain name; a tree that holds two
    // already (one made before names were kept apart) gives the others the hash.
    std::vector<std::string>& alike = directory->second[foldedCase(name)];
    if (alike.empty())
        alike.push_back(name);
    else if (alike.front() != name)
        return caseApartVariant(path);
    return path;
}

std::optional<std::string> findStoredFile(const std::string& root, const std::string& path,
                                          std::uint32_t names) {
    for (const std::string& candidate : {path, htmlVariantPath(path), cssVariantPath(path)}) {
        if (candidate.empty())
            continue;
        if (names == CONVERT_PORTABLE_NAMES) {
            if (std::string apart = caseApartVariant(candidate); isRegularFile(root, apart))
                return apart;
        }
        if (isRegularFile(root, candidate))
            return candidate;
    }
    if (std::string index = path + "/" + INDEX_NAME; isRegularFile(root, index))
        return index;
    return std::nullopt;
}

ItemPaths browserItemPaths(const std::string& root, const std::string& path, std::uint32_t names) {
    ItemPaths paths;
    paths.htmlPath = htmlVariantPath(path);
    paths.cssPath = cssVariantPath(path);
    if (std::optional<std::string> found = findStoredFile(root, path, names)) {
        paths.path = *found;
        for (std::string* variant : {&paths.htmlPath, &paths.cssPath}) {
            if (*found == *variant)
                variant->clear();
        }
    } else {
        paths.path = isDirectory(root, path) ? path + "/" + INDEX_NAME : path;
    }
    if (names == CONVERT_PORTABLE_NAMES) {
        for (std::string* each : {&paths.path, &paths.htmlPath, &paths.cssPath}) {
            if (!each->empty())
                *each = caseApartPath(root, *each);
        }
    }
    return paths;
}

namespace {

std::string samePath(const std::string& path) {
    return path;
}

std::string indexPath(const std::string& path) {
    return path + "/" + INDEX_NAME;
}

// The directories above `path` that are empty now, up to the data directory
// (which is the user's, and stays).
void removeEmptiedDirectories(const std::optional<std::string>& dataPath, std::string path) {
    const std::size_t keep = dataPath && !dataPath->empty() ? dataPath->size() : 0;
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > keep;
         slash = path.rfind('/')) {
        path.resize(slash);
        if (rmdir(path.c_str()) != 0)
            break;
    }
}

} // namespace

std::optional<std::string> renamedItemPath(const Settings& settings, const UrlParts& parts,
                                           const std::string& stored, std::uint32_t from,
                                           std::uint32_t to) {
    std::string before;
    std::string after;
    if (mapItemPath(settings, from, parts, before) != 0 ||
        mapItemPath(settings, to, parts, after) != 0)
        return std::nullopt;
    using Form = std::string (*)(const std::string&);
    for (Form form : {samePath, htmlVariantPath, cssVariantPath, indexPath}) {
        const std::string old = form(before);
        if (old.empty())
            continue;
        if (stored != old && !(from == CONVERT_PORTABLE_NAMES && stored == caseApartVariant(old)))
            continue;
        std::string renamed = form(after);
        if (renamed.empty())
            renamed = after;
        return to == CONVERT_PORTABLE_NAMES ? caseApartPath(settings.dataPath.value_or(""), renamed)
                                            : renamed;
    }
    return std::nullopt;
}

int moveStoredItem(const std::optional<std::string>& dataPath, const std::string& from,
                   const std::string& to) {
    const std::string root = dataPath.value_or("");
    if (const int fd = openBeneath(root, to, O_PATH); fd >= 0 || errno == ELOOP) {
        if (fd >= 0)
            close(fd);
        return EEXIST;
    }
    if (int error = makeItemDirectories(dataPath, to); error != 0)
        return error;
    if (int error = moveStoredFile(root, from, to); error != 0)
        return error;
    removeEmptiedDirectories(dataPath, from);
    return 0;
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

std::string storedOriginalPath(const std::string& root, const std::string& localPath) {
    if (!mayHaveOriginalCopy(root, localPath))
        return localPath;
    std::string original = originalCopyPath(localPath);
    return isRegularFile(root, original) ? original : localPath;
}

void discardOriginalCopy(const std::string& root, const std::string& localPath) {
    if (mayHaveOriginalCopy(root, localPath))
        removeBeneath(root, originalCopyPath(localPath));
}
