// A file written whole or not at all.
#pragma once

#include <cstddef>
#include <string>

// Writes `text` to a temporary file beside `path`, flushed to the disk, and
// renames it over `path` only when complete, so a failed write leaves the old
// file as it was and no temporary file behind. The file keeps the mode it
// had; a new one is private (0600). 0, or the errno of what failed.
int replaceFile(const std::string& path, const std::string& text);
// Writes all `size` bytes to `fd`, going on after a short write or a signal:
// 0, or the errno of the write that failed (EIO for one that wrote nothing).
int writeAll(int fd, const char* data, std::size_t size);
