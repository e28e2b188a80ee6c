#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace orbisk {

inline constexpr const char* kJpegtranName = "jpegtran";
inline constexpr const char* kEncoderName = "orbisk-encode";

// True when `path` is a regular file (after following links) that the current user may execute.
// A file without any execute bit never counts, not even for root.
bool isExecutableFile(const std::filesystem::path& path);

// The installed tool pair, `jpegtran` and `orbisk-encode`, always from the same tools folder.
// Only reads the file system; any thread.
struct CompressionTools {
  std::filesystem::path jpegtran;
  std::filesystem::path encoder;

  // The pair's paths in `folder`, whether or not the tools are there.
  static CompressionTools in(const std::filesystem::path& folder);

  // The tools beside the running executable (candidateFolders of its path), or nothing when no
  // candidate folder holds both.
  static std::optional<CompressionTools> installed();

  // The first folder, in order, where both "jpegtran" and "orbisk-encode" are executable files.
  static std::optional<CompressionTools> resolve(const std::vector<std::filesystem::path>& folders);

  // The tools folders to try for an executable at `executable`, in order:
  //  1. only when the executable's folder is named exactly "MacOS": that folder's parent
  //     + "Resources/Tools";
  //  2. when the resource folder (<folder of the executable>/../lib/orbisk) exists: its "Tools".
  // No executable path: no executable-relative candidate at all.
  static std::vector<std::filesystem::path> candidateFolders(const std::optional<std::filesystem::path>& executable);

  friend bool operator==(const CompressionTools&, const CompressionTools&) = default;
};

}  // namespace orbisk
