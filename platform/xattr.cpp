#include "platform/xattr.h"

int setFileAttribute(const std::string&, const std::string&, const std::vector<unsigned char>&) {
    return 0;
}
std::optional<std::vector<unsigned char>> getFileAttribute(const std::string&, const std::string&) {
    return std::nullopt;
}
void removeFileAttributes(const std::string&) {}
