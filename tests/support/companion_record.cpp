/*
 * Builds attribute records byte by byte, so that tests can lay down a companion file without the
 * program writing it.
 */
#include "tests/support/companion_record.h"

#include <cstdint>

#include "platform/xattr.h"
#include "tests/support/files.h"

namespace {

// Higher bytes are dropped silently, so a name must stay within 255 bytes and a value within
// 65535.
void putLe(std::string& out, std::size_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

std::string companionRecord(const CompanionEntries& entries) {
    std::string out(4, '\0');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [name, value] = entries[i];
        // Eight header bytes, the name, its NUL and the value: "A" with "xy" takes 12, and the
        // total, which counts its own four bytes, becomes 16.
        const std::size_t size = 8 + name.size() + 1 + value.size();
        putLe(out, i + 1 < entries.size() ? size : 0, 4);
        putLe(out, 0, 1);
        putLe(out, name.size(), 1);
        putLe(out, value.size(), 2);
        out += name;
        out += '\0';
        out += value;
    }
    std::string total;
    putLe(total, out.size(), 4);
    return out.replace(0, 4, total);
}

std::string keptText(const std::string& text) {
    std::string out = "\xFD\xFF";
    putLe(out, text.size(), 2);
    return out + text;
}

void writeCompanionRecord(const std::string& path, const CompanionEntries& entries) {
    writeFile(attributeCompanionPath(path), companionRecord(entries));
}
