// Named attributes of a file: user xattrs. Where the file system refuses
// them, older runs kept them in a companion record beside the file; such a
// record is still read, and goes with the file's attributes when they are
// removed, but none is written any more.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The file is `path` below the data directory `root`, reached as openBeneath
// reaches it: a symbolic link on the way, or the file a link, is refused
// (ELOOP), its target never read nor changed.

using AttributeValue = std::vector<unsigned char>;

// `name` without namespace, such as "HTTP.LMODIFIED"; 0 for success, else an
// errno value: ENOTSUP where the file system keeps no xattrs.
int setFileAttribute(const std::string& root, const std::string& path, const std::string& name,
                     const AttributeValue& value);

// What is kept with a file of the attributes asked for, in their order.
struct FileAttributes {
    std::vector<std::optional<AttributeValue>> values; // none: not kept
    bool fromCompanion = false;                        // read from an older run's companion record
};
// Reads the attributes `names` with one opening of the file: 0, or the errno
// that says why the file cannot be opened.
int readFileAttributes(const std::string& root, const std::string& path,
                       std::span<const char* const> names, FileAttributes& out);
// None when the file or the attribute does not exist, or cannot be read.
std::optional<AttributeValue> getFileAttribute(const std::string& root, const std::string& path,
                                               const std::string& name);
// Removes every attribute this program keeps with the file (the "HTTP." ones).
// 0, or the errno of a removal that failed.
int removeFileAttributes(const std::string& root, const std::string& path);
// Gives the open file `replacement`, about to be renamed over `path`, the
// attributes of `path`: xattrs are copied, a companion record goes with the
// name and needs nothing. 0, or the errno of a copy that failed.
int keepFileAttributes(const std::string& root, const std::string& path, int replacement);
// Removes the companion record of `path`, once what it held is kept elsewhere;
// 0 also when there is none.
int removeAttributeCompanion(const std::string& root, const std::string& path);

// The companion record of `path`. Its name ends in a character that local path
// mapping always replaces, so no stored item can ever have this name.
std::string attributeCompanionPath(const std::string& path);
// Whether a file of this name (without its directory) is the temporary file
// an older run wrote a companion record through.
bool isAttributeTemporaryName(std::string_view name);
// Makes every call behave as on a file system that refuses user xattrs.
void forceAttributeCompanion(bool force);
