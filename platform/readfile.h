// A file into memory, in as few reads as its size allows: whole, or its start.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// True with the bytes in `out`; false when the file cannot be opened or read,
// with the errno value in `*error` when one is given (ENOENT: no such file).
bool readWholeFile(const std::string& path, std::string& out, int* error = nullptr);
// The file opened for reading, or none with errno telling why. A directory
// opens on Linux but holds nothing to read: it fails with EISDIR.
std::FILE* openToRead(const std::string& path);
// The same for at most `limit` bytes from the file's start.
bool readFileStart(const std::string& path, std::size_t limit, std::string& out);
// The same for `path` below the data directory `root`, as openBeneath reaches
// it: ELOOP in `*error` for a symbolic link on the way.
bool readFileBeneath(const std::string& root, const std::string& path, std::string& out,
                     int* error = nullptr);
// True when the file at `path` below `root` holds `bytes`, read a block at a
// time, so that no third copy of a large page is made to compare it.
bool fileHolds(const std::string& root, const std::string& path, std::string_view bytes);
