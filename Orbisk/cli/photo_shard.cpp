/*
 * Parses a shard from text and tells by a hash of a path's bytes whether the shard holds that
 * path.
 */
#include "Orbisk/cli/photo_shard.h"

#include <charconv>

namespace orbisk::Launcher {
namespace {

std::optional<uint64_t> wholeNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

uint64_t fnv1a64(std::string_view bytes) {
  constexpr uint64_t kOffsetBasis = 0xcbf29ce484222325;
  constexpr uint64_t kPrime = 0x100000001b3;
  uint64_t hash = kOffsetBasis;
  for (const char byte : bytes) {
    // Where char is signed, a byte from 0x80 up would be sign-extended without the cast and change
    // the hash's upper bits.
    hash ^= static_cast<unsigned char>(byte);
    hash *= kPrime;
  }
  return hash;
}

bool PhotoShard::holds(const std::filesystem::path& absolutePath) const {
  // Remainders run from 0 to count - 1, so shard 2 of 3 takes remainder 1.
  return fnv1a64(absolutePath.native()) % count == index - 1;
}

std::optional<PhotoShard> PhotoShard::parse(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // from_chars takes no sign, so "+1/2" and "-1/2" fail here as well.
  const auto index = wholeNumber(text.substr(0, slash));
  const auto count = wholeNumber(text.substr(slash + 1));
  // Requiring 1 <= K <= N also rules out N = 0, by which holds would divide.
  if (!index || !count || *index < 1 || *index > *count) return std::nullopt;
  return PhotoShard{*index, *count};
}

}  // namespace orbisk::Launcher
