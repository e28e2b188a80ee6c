#pragma once

#include <filesystem>
#include <optional>

namespace orbisk {

// The full path of the running executable (from /proc/self/exe: absolute, symbolic links
// resolved), or nothing when the kernel does not tell. Paths are bytes on Linux; nothing is
// repaired. Any thread.
std::optional<std::filesystem::path> executablePath();

// The program's resource folder: <folder of the executable>/../lib/orbisk, when that folder
// exists. The build tree and an installation share this layout (bin/orbisk beside
// lib/orbisk/Tools). Nothing when there is no such folder.
std::optional<std::filesystem::path> resourceFolder(const std::filesystem::path& executable);

}  // namespace orbisk
