#include "platform/xattr.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

#include "platform/beneath.h"
#include "platform/readfile.h"

namespace {

constexpr char NAMESPACE[] = "user.";
// Marks the attributes that removeFileAttributes may delete; other user xattrs on the file stay.
constexpr char OWN_PREFIX[] = "HTTP.";
constexpr char COMPANION_SUFFIX[] = "|ea";
// Of a record an older run was writing.
constexpr char TEMPORARY_SUFFIX[] = "new";

// Read by the set, get, remove and keep calls, so it should be settled before the first of them: a
// value stored under one setting is not looked for in the same place under the other.
bool companionForced = false;

// POSIX lets the two codes differ, so both are tested although Linux gives them one value.
bool refusesXattrs(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

using AttributeList = std::vector<std::pair<std::string, AttributeValue>>;

std::uint32_t getLe(const AttributeValue& in, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | in[at + static_cast<std::size_t>(i)];
    }
    return value;
}

// A companion record keeps the attributes as one packed list: a 32-bit total
// size, then per entry the offset to the next one, flags, name length, value
// length, the name with a NUL, and the value. Reads as much of it as is
// intact; a damaged record yields what came before the damage.
AttributeList decodeList(const AttributeValue& in) {
    AttributeList list;
    if (in.size() < 4) {
        return list;
    }
    const std::size_t end = std::min<std::size_t>(in.size(), getLe(in, 0, 4));
    std::size_t at = 4;
    while (at + 8 <= end) {
        const std::size_t next = getLe(in, at, 4);
        const std::size_t nameLength = in[at + 5];
        const std::size_t valueLength = getLe(in, at + 6, 2);
        const std::size_t valueStart = at + 8 + nameLength + 1;
        if (valueStart + valueLength > end) {
            break;
        }
        std::string name(reinterpret_cast<const char*>(&in[at + 8]), nameLength);
        AttributeValue value(in.begin() + static_cast<std::ptrdiff_t>(valueStart),
                             in.begin() + static_cast<std::ptrdiff_t>(valueStart + valueLength));
        list.emplace_back(std::move(name), std::move(value));
        if (next == 0) {
            break;
        }
        at += next;
    }
    return list;
}

// The attributes asked for, from the companion record when there is one.
void readCompanion(const std::string& root, const std::string& path,
                   std::span<const char* const> names, FileAttributes& out) {
    // A record that cannot be read holds nothing, or what could be read of it.
    std::string bytes;
    if (!readFileBeneath(root, attributeCompanionPath(path), bytes)) {
        return;
    }
    out.fromCompanion = true;
    for (auto& [name, value] : decodeList(AttributeValue(bytes.begin(), bytes.end()))) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (name == names[i]) {
                out.values[i] = std::move(value);
            }
        }
    }
}

} // namespace

std::string attributeCompanionPath(const std::string& path) {
    return path + COMPANION_SUFFIX;
}

// For "a.gif" the record is "a.gif|ea" and its temporary file "a.gif|eanew"; only the latter
// matches.
bool isAttributeTemporaryName(std::string_view name) {
    return name.ends_with(std::string(COMPANION_SUFFIX) + TEMPORARY_SUFFIX);
}

void forceAttributeCompanion(bool force) {
    companionForced = force;
}

namespace {

// The file itself, for its xattrs: O_PATH descriptors have none.
int openForAttributes(const std::string& root, const std::string& path) {
    return openBeneath(root, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

// The value of the xattr `full` of `fd`; none when it has none or refuses them
// (errno says which).
std::optional<AttributeValue> readXattr(int fd, const std::string& full) {
    // The size may change between the two calls; ERANGE means try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ssize_t size = fgetxattr(fd, full.c_str(), nullptr, 0);
        if (size < 0) {
            break;
        }
        AttributeValue value(static_cast<std::size_t>(size));
        size = fgetxattr(fd, full.c_str(), value.data(), value.size());
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            return value;
        }
        if (errno != ERANGE) {
            break;
        }
    }
    return std::nullopt;
}

// The names of the file's xattrs, with their namespace.
std::vector<std::string> listedAttributes(int fd) {
    std::vector<std::string> list;
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size <= 0) {
        return list;
    }
    std::vector<char> names(static_cast<std::size_t>(size));
    size = flistxattr(fd, names.data(), names.size());
    for (std::size_t at = 0; size > 0 && at < static_cast<std::size_t>(size);) {
        list.emplace_back(&names[at]);
        at += list.back().size() + 1;
    }
    return list;
}

} // namespace

int setFileAttribute(const std::string& root, const std::string& path, const std::string& name,
                     const AttributeValue& value) {
    const int fd = openForAttributes(root, path);
    if (fd < 0) {
        return errno;
    }
    int error = ENOTSUP;
    if (!companionForced) {
        const std::string full = NAMESPACE + name;
        error = fsetxattr(fd, full.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
    }
    close(fd);
    return refusesXattrs(error) ? ENOTSUP : error;
}

int readFileAttributes(const std::string& root, const std::string& path,
                       std::span<const char* const> names, FileAttributes& out) {
    out.values.assign(names.size(), std::nullopt);
    out.fromCompanion = false;
    const int fd = openForAttributes(root, path);
    if (fd < 0) {
        return errno;
    }
    bool refused = companionForced;
    for (std::size_t i = 0; i < names.size() && !refused; ++i) {
        out.values[i] = readXattr(fd, std::string(NAMESPACE) + names[i]);
        refused = !out.values[i] && refusesXattrs(errno);
    }
    close(fd);
    if (refused) {
        out.values.assign(names.size(), std::nullopt);
        readCompanion(root, path, names, out);
    }
    return 0;
}

std::optional<AttributeValue> getFileAttribute(const std::string& root, const std::string& path,
                                               const std::string& name) {
    const char* names[] = {name.c_str()};
    FileAttributes kept;
    if (readFileAttributes(root, path, names, kept) != 0) {
        return std::nullopt;
    }
    return std::move(kept.values[0]);
}

int removeAttributeCompanion(const std::string& root, const std::string& path) {
    const int error = removeBeneath(root, attributeCompanionPath(path));
    return error == ENOENT ? 0 : error;
}

int removeFileAttributes(const std::string& root, const std::string& path) {
    int error = removeAttributeCompanion(root, path);
    if (companionForced) {
        return error;
    }
    const int fd = openForAttributes(root, path);
    if (fd < 0) {
        return error;
    }
    const std::string own = std::string(NAMESPACE) + OWN_PREFIX;
    for (const std::string& name : listedAttributes(fd)) {
        // Gone meanwhile is as good as removed.
        if (name.starts_with(own) && fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA &&
            error == 0) {
            error = errno;
        }
    }
    close(fd);
    return error;
}

int keepFileAttributes(const std::string& root, const std::string& path, int replacement) {
    if (companionForced) {
        return 0;
    }
    const int fd = openForAttributes(root, path);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    for (const std::string& name : listedAttributes(fd)) {
        if (!name.starts_with(NAMESPACE)) {
            continue;
        }
        const auto value = readXattr(fd, name);
        if (value && fsetxattr(replacement, name.c_str(), value->data(), value->size(), 0) != 0 &&
            !refusesXattrs(errno)) {
            error = errno;
            break;
        }
    }
    close(fd);
    return error;
}
