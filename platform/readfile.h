// A whole file into memory, in as few reads as its size allows.
#pragma once

#include <string>

// True with the bytes in `out`; false when the file cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& out);
