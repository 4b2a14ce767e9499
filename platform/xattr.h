// Named attributes of a file: user xattrs, or a companion record where the
// file system refuses them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The file is `path` below the data directory `root`, reached as openBeneath
// reaches it: a symbolic link on the way, or the file a link, is refused
// (ELOOP), its target never read nor changed.

// `name` without namespace, such as "HTTP.LMODIFIED"; 0 for success, else an errno value.
int setFileAttribute(const std::string& root, const std::string& path, const std::string& name,
                     const std::vector<unsigned char>& value);
// None when the file or the attribute does not exist, or cannot be read.
std::optional<std::vector<unsigned char>>
getFileAttribute(const std::string& root, const std::string& path, const std::string& name);
// Removes every attribute this program keeps with the file (the "HTTP." ones).
// 0, or the errno of a removal that failed.
int removeFileAttributes(const std::string& root, const std::string& path);
// Gives the open file `replacement`, about to be renamed over `path`, the
// attributes of `path`: xattrs are copied, a companion record goes with the
// name and needs nothing. 0, or the errno of a copy that failed.
int keepFileAttributes(const std::string& root, const std::string& path, int replacement);

// The companion record of `path`. Its name ends in a character that local path
// mapping always replaces, so no stored item can ever have this name.
std::string attributeCompanionPath(const std::string& path);
// Whether a file of this name (without its directory) is the temporary file
// of a companion record being written.
bool isAttributeTemporaryName(std::string_view name);
// Makes every call behave as on a file system that refuses user xattrs.
void forceAttributeCompanion(bool force);
