// The program's name and version, as --version shows them; the build's
// project() holds the same version.
#pragma once

inline constexpr const char* PROGRAM_NAME = "Quillomat";
inline constexpr const char* PROGRAM_VERSION = "0.99.1";
