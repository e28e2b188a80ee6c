#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orbisk::Launcher {

// How the names in a list of paths are separated.
enum class PathSeparator {
  newline,  // one path per line: names that hold a line feed cannot be listed
  nul,      // NUL bytes, as `find -print0` writes them: any name can be listed
};

// Reads the paths listed in the file `source`, or standard input when `source` is "-", to its end.
// Empty entries are skipped; every other entry is kept byte for byte (blanks and a carriage return
// are part of a name). Raises std::runtime_error with a one-line reason when the list cannot be
// read, when a newline-separated list holds a NUL byte (a list written for the other separator),
// or when an entry is longer than any path the system can open.
std::vector<std::filesystem::path> readPathList(const std::string& source, PathSeparator separator);

}  // namespace orbisk::Launcher
