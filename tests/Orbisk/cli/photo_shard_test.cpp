// Shards split a library by the FNV-1a 64 hash of each photo's absolute path.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orbisk/cli/photo_shard.h"

namespace orbisk {
namespace {

using Launcher::fnv1a64;
using Launcher::PhotoShard;

// The published test values of FNV-1a 64: a changed hash would move photos between shards of
// runs that must agree.
TEST(PhotoShard, HashIsFNV1a64) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325u);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cu);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8u);
  // Every byte counts, including those above 0x7F (names are bytes, not text).
  EXPECT_NE(fnv1a64("/photos/\xC3\xA9t\xC3\xA9.jpg"), fnv1a64("/photos/ete.jpg"));
}

TEST(PhotoShard, EveryPathBelongsToExactlyOneShard) {
  for (const uint64_t count : {1u, 2u, 3u, 7u}) {
    std::vector<int> perShard(count, 0);
    for (int i = 0; i < 500; ++i) {
      const std::filesystem::path path = "/srv/photos/2024/IMG_" + std::to_string(i) + ".jpg";
      int owners = 0;
      for (uint64_t index = 1; index <= count; ++index) {
        if (PhotoShard{index, count}.holds(path)) {
          ++owners;
          ++perShard[index - 1];
        }
      }
      EXPECT_EQ(owners, 1) << path;
    }
    // The hash spreads names that differ only in a number: no shard is left (nearly) idle.
    for (const int photos : perShard) EXPECT_GT(photos, 500 / static_cast<int>(count) / 2) << count;
  }
}

TEST(PhotoShard, ParsesKOfN) {
  const auto shard = PhotoShard::parse("3/8");
  ASSERT_TRUE(shard);
  EXPECT_EQ(shard->index, 3u);
  EXPECT_EQ(shard->count, 8u);
  EXPECT_TRUE(PhotoShard::parse("1/1"));
  for (const char* text : {"", "/", "1", "1/", "/2", "0/2", "3/2", "-1/2", "1/-2", "a/b", "1/2x", "1.0/2", " 1/2"}) {
    EXPECT_FALSE(PhotoShard::parse(text)) << text;
  }
}

}  // namespace
}  // namespace orbisk
