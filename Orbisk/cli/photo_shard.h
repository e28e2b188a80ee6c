#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orbisk::Launcher {

// FNV-1a, 64 bits, of `bytes`: a hash that never changes between versions, processes or machines.
uint64_t fnv1a64(std::string_view bytes);

// Shard `index` (1 to `count`) of a library split into `count` shares by the paths of its photos.
// Every absolute path belongs to exactly one shard: the one numbered FNV-1a 64 of its bytes
// modulo `count`, plus 1. Processes given the shards 1/N … N/N share a library without talking
// to each other, as long as each sees the photos under the same absolute paths.
struct PhotoShard {
  uint64_t index = 1;
  uint64_t count = 1;

  bool holds(const std::filesystem::path& absolutePath) const;

  // "K/N" in decimal digits only, with 1 <= K <= N; nothing else.
  static std::optional<PhotoShard> parse(std::string_view text);
};

}  // namespace orbisk::Launcher
