// Cutting the detail on show into bands that are made and shown one after the other.
#include "OrbiskCore/preview/detail_bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orbisk {
namespace {

TEST(DetailBands, CoverTheDetailOnceInEvenBandsFromTheMiddleOutwards) {
  const struct {
    PixelRect rect;
    int64_t bandPixels;
    size_t count;
  } cases[] = {
      // A 100% pane on a screen of scale 2, and of scale 1.
      {{2216, 974, 880, 1040}, 100'000, 11},
      {{2436, 1234, 440, 520}, 100'000, 3},
      // Small enough for one band: a 400% pane, a tall narrow strip.
      {{10, 20, 110, 130}, 100'000, 1},
      {{0, 0, 10, 5000}, 100'000, 1},
      // Exactly one band's worth, and one pixel row more.
      {{0, 0, 100, 1000}, 100'000, 1},
      {{0, 0, 100, 1001}, 100'000, 3},
      // Two bands' worth: one more keeps a band across the middle.
      {{5, 7, 1000, 200}, 100'000, 3},
      // Very wide: bands keep their least height; an even count that one more band would make too
      // low takes one fewer.
      {{0, 0, 4000, 100}, 100'000, 3},
      {{0, 0, 4000, 128}, 100'000, 3},
      {{0, 0, 4000, 127}, 100'000, 3},
      {{0, 0, 4000, 63}, 100'000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height
                                      << " by " << c.bandPixels);
    const std::vector<PixelRect> bands = detailBands(c.rect, c.bandPixels);
    ASSERT_EQ(bands.size(), c.count);
    if (c.count == 1) {
      EXPECT_EQ(bands.front(), c.rect);
      continue;
    }
    // Full width, no lower than the least height, and equal to within a row.
    int64_t lowest = c.rect.height;
    int64_t highest = 0;
    for (const PixelRect& band : bands) {
      EXPECT_EQ(band.x, c.rect.x);
      EXPECT_EQ(band.width, c.rect.width);
      lowest = std::min(lowest, band.height);
      highest = std::max(highest, band.height);
    }
    EXPECT_GE(lowest, kLeastBandRows);
    EXPECT_LE(highest - lowest, 1);

    // The first band holds the middle row; every later one lies next to what came before, on the
    // other side than the one before it while both sides have bands left, and together they
    // cover every row once.
    const int64_t middle = c.rect.y + c.rect.height / 2;
    EXPECT_LE(bands[0].y, middle);
    EXPECT_GT(bands[0].y + bands[0].height, middle);
    int64_t top = bands[0].y;
    int64_t bottom = bands[0].y + bands[0].height;
    for (size_t i = 1; i < bands.size(); ++i) {
      const PixelRect& band = bands[i];
      const bool above = band.y + band.height == top;
      const bool below = band.y == bottom;
      ASSERT_TRUE(above || below) << "band " << i << " at row " << band.y;
      EXPECT_EQ(above, i % 2 == 1) << "band " << i;
      if (above) top = band.y;
      if (below) bottom = band.y + band.height;
    }
    EXPECT_EQ(top, c.rect.y);
    EXPECT_EQ(bottom, c.rect.y + c.rect.height);
  }
}

TEST(DetailBands, AnEmptyDetailHasNone) {
  EXPECT_TRUE(detailBands({10, 10, 0, 50}, 100'000).empty());
  EXPECT_TRUE(detailBands({10, 10, 50, 0}, 100'000).empty());
  EXPECT_TRUE(detailBands({10, 10, -5, 50}, 100'000).empty());
}

}  // namespace
}  // namespace orbisk
