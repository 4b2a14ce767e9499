#include "platform/xattr.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

#include "platform/beneath.h"
#include "platform/readfile.h"

namespace {

constexpr char NAMESPACE[] = "user.";
constexpr char OWN_PREFIX[] = "HTTP.";
constexpr char COMPANION_SUFFIX[] = "|ea";
// Of the new record while it is written.
constexpr char TEMPORARY_SUFFIX[] = "new";

bool companionForced = false;

bool refusesXattrs(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

using AttributeList = std::vector<std::pair<std::string, std::vector<unsigned char>>>;

void putLe(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

std::uint32_t getLe(const std::vector<unsigned char>& in, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | in[at + static_cast<std::size_t>(i)];
    }
    return value;
}

// The companion record keeps the attributes as one packed list, so that it is
// read and written whole and mirrors copied between machines stay readable:
// a 32-bit total size, then per entry the offset to the next one, flags, name
// length, value length, the name with a NUL, and the value.
std::vector<unsigned char> encodeList(const AttributeList& list) {
    std::vector<unsigned char> out;
    putLe(out, 0, 4);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& [name, value] = list[i];
        const std::size_t entrySize = 8 + name.size() + 1 + value.size();
        putLe(out, i + 1 < list.size() ? static_cast<std::uint32_t>(entrySize) : 0, 4);
        putLe(out, 0, 1);
        putLe(out, static_cast<std::uint32_t>(name.size()), 1);
        putLe(out, static_cast<std::uint32_t>(value.size()), 2);
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
        out.insert(out.end(), value.begin(), value.end());
    }
    const auto total = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<unsigned char>(total >> (8 * i));
    }
    return out;
}

// Reads as much of a list as is intact; a damaged record yields what came before the damage.
AttributeList decodeList(const std::vector<unsigned char>& in) {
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
        std::vector<unsigned char> value(in.begin() + static_cast<std::ptrdiff_t>(valueStart),
                                         in.begin() +
                                             static_cast<std::ptrdiff_t>(valueStart + valueLength));
        list.emplace_back(std::move(name), std::move(value));
        if (next == 0) {
            break;
        }
        at += next;
    }
    return list;
}

AttributeList readCompanion(const std::string& root, const std::string& path) {
    // A record that cannot be read holds nothing, or what could be read of it.
    std::string bytes;
    readFileBeneath(root, attributeCompanionPath(path), bytes);
    return decodeList(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// Replaces the record as a whole, so a failed write leaves the old one. The
// temporary file is locked while it is written, so that a later run can tell
// a leftover of a run that was killed from the file of a run still going.
int writeCompanion(const std::string& root, const std::string& path, const AttributeList& list) {
    const std::string companion = attributeCompanionPath(path);
    if (list.empty()) {
        const int error = removeBeneath(root, companion);
        return error == ENOENT ? 0 : error;
    }
    const std::string temporary = companion + TEMPORARY_SUFFIX;
    const std::vector<unsigned char> bytes = encodeList(list);
    const int fd = openBeneath(root, temporary, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) {
        return errno;
    }
    // Emptied only once it is ours: another run may be writing it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    int error = ftruncate(fd, 0) == 0 ? 0 : errno;
    for (std::size_t done = 0; error == 0 && done < bytes.size();) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno != EINTR) {
            error = errno;
        } else if (written > 0) {
            done += static_cast<std::size_t>(written);
        }
    }
    if (error == 0) {
        error = renameBeneath(root, temporary, companion);
    }
    if (error != 0) {
        removeBeneath(root, temporary);
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

int setInCompanion(const std::string& root, const std::string& path, const std::string& name,
                   const std::vector<unsigned char>& value) {
    if (name.size() > 255 || value.size() > 0xFFFF) {
        return ERANGE;
    }
    AttributeList list = readCompanion(root, path);
    bool replaced = false;
    for (auto& entry : list) {
        if (entry.first == name) {
            entry.second = value;
            replaced = true;
        }
    }
    if (!replaced) {
        list.emplace_back(name, value);
    }
    return writeCompanion(root, path, list);
}

std::optional<std::vector<unsigned char>>
getFromCompanion(const std::string& root, const std::string& path, const std::string& name) {
    for (auto& entry : readCompanion(root, path)) {
        if (entry.first == name) {
            return std::move(entry.second);
        }
    }
    return std::nullopt;
}

} // namespace

std::string attributeCompanionPath(const std::string& path) {
    return path + COMPANION_SUFFIX;
}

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
std::optional<std::vector<unsigned char>> readXattr(int fd, const std::string& full) {
    // The size may change between the two calls; ERANGE means try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ssize_t size = fgetxattr(fd, full.c_str(), nullptr, 0);
        if (size < 0) {
            break;
        }
        std::vector<unsigned char> value(static_cast<std::size_t>(size));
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
                     const std::vector<unsigned char>& value) {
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
    return refusesXattrs(error) ? setInCompanion(root, path, name, value) : error;
}

std::optional<std::vector<unsigned char>>
getFileAttribute(const std::string& root, const std::string& path, const std::string& name) {
    if (!companionForced) {
        const int fd = openForAttributes(root, path);
        if (fd < 0) {
            return std::nullopt;
        }
        auto value = readXattr(fd, NAMESPACE + name);
        const int error = errno;
        close(fd);
        if (value || !refusesXattrs(error)) {
            return value;
        }
    }
    return getFromCompanion(root, path, name);
}

int removeFileAttributes(const std::string& root, const std::string& path) {
    int error = removeBeneath(root, attributeCompanionPath(path));
    if (error == ENOENT) {
        error = 0;
    }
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
