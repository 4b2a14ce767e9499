// Companion records as older runs wrote them beside each file where the file
// system refused xattrs: trees made then are still read.
#pragma once

#include <string>
#include <utility>
#include <vector>

using CompanionEntries = std::vector<std::pair<std::string, std::string>>;

// The packed list of a record: a 32-bit total size, then per entry the
// offset to the next one, flags, name length, value length, the name with a
// NUL, and the value, all little-endian.
std::string companionRecord(const CompanionEntries& entries);
// The attribute value of a text as the program keeps it: type 0xFFFD, a
// 16-bit length, the text.
std::string keptText(const std::string& text);
// Writes the record of `path` beside it.
void writeCompanionRecord(const std::string& path, const CompanionEntries& entries);
