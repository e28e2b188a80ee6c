#pragma once

#include <filesystem>
#include <string>

namespace orbisk {

// One photo to process.
struct InputFile {
  // Absolute location of the photo.
  std::filesystem::path path;
  // The photo's path relative to the dropped folder, or its file name when the file was dropped
  // itself; export mode rebuilds the folder structure from it.
  std::string relativePath;

  friend bool operator==(const InputFile&, const InputFile&) = default;
};

}  // namespace orbisk
