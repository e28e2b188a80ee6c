#pragma once

#include <filesystem>

namespace orbisk {

// The programs of the build tree that the tests run.
inline const std::filesystem::path kExecutable = ORBISK_EXECUTABLE;
inline const std::filesystem::path kToolsDir = ORBISK_TOOLS_DIR;

}  // namespace orbisk
