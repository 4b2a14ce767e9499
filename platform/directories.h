// Making the folders a file is to be written into.
#pragma once

#include <string>

// Creates every missing directory above `path`. A file standing where a
// directory is wanted is left alone: creating the file below it then fails
// and says why. Always 0.
int makeParentDirectories(const std::string& path);
