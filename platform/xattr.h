// Named attributes of a file: user xattrs, or a companion record where the
// file system refuses them.
#pragma once

#include <optional>
#include <string>
#include <vector>

// `name` without namespace, such as "HTTP.LMODIFIED"; 0 for success, else an errno value.
int setFileAttribute(const std::string& path, const std::string& name,
                     const std::vector<unsigned char>& value);
std::optional<std::vector<unsigned char>> getFileAttribute(const std::string& path,
                                                           const std::string& name);
// Removes every attribute this program keeps with the file.
void removeFileAttributes(const std::string& path);
