// The user-dirs.dirs reader of a desktop launch, on any text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/launch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string dir =
        downloadDirFrom(std::string_view(reinterpret_cast<const char*>(data), size), "/home/u");
    if (!dir.empty() && dir.front() != '/')
        __builtin_trap();
    return 0;
}
