#include "OrbiskCore/platform/jpeg/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <string>
#include <vector>
#include <thread>

#include "OrbiskCore/model/cancellation.h"
#include "support/hostile_files.h"
#include "support/jpeg_fixtures.h"

namespace orbisk {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kAnySize = int64_t{1} << 28;

TEST(JPEGDecoder, StopsAtTheScanLimit) {
  const auto atLimit = decodeJPEG(testing::manyScanJPEG(64, 64, kMaxJPEGScans), {}, kAnySize);
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(atLimit->width(), 64);
  EXPECT_FALSE(decodeJPEG(testing::manyScanJPEG(64, 64, kMaxJPEGScans + 1), {}, kAnySize));
}

TEST(JPEGDecoder, ACancelledTokenStopsTheDecode) {
  CancellationToken token;
  token.cancel();
  EXPECT_THROW(decodeJPEG(testing::manyScanJPEG(64, 64, 10), {}, kAnySize, &token), CancellationError);
}

// 500 scans that each revisit four million coefficients: a decode of a second or more, which a
// cancelled token must end within a fraction of that.
TEST(JPEGDecoder, CancellingDuringALongDecodeEndsItAtOnce) {
  const std::vector<uint8_t> jpeg = testing::manyScanJPEG(2000, 2000, kMaxJPEGScans);
  CancellationToken token;
  std::exception_ptr outcome;
  bool decoded = false;
  std::chrono::steady_clock::time_point ended;
  std::thread decoder([&] {
    try {
      decoded = decodeJPEG(jpeg, {}, kAnySize, &token).has_value();
    } catch (...) {
      outcome = std::current_exception();
    }
    ended = std::chrono::steady_clock::now();
  });
  std::this_thread::sleep_for(100ms);
  const auto cancelled = std::chrono::steady_clock::now();
  token.cancel();
  decoder.join();

  ASSERT_FALSE(decoded) << "the decode ended before it was cancelled";
  ASSERT_TRUE(outcome);
  EXPECT_THROW(std::rethrow_exception(outcome), CancellationError);
  EXPECT_LT(ended - cancelled, 500ms);
}

// Decoded in bands, a JPEG gives exactly the samples of the whole decode, band after band, with its
// layout and the profile it was given.
TEST(JPEGDecoder, BandsHoldExactlyThePixelsOfTheWholeDecode) {
  struct Case {
    const char* name;
    testing::JPEGRecipe recipe;
  };
  std::vector<Case> cases;
  testing::JPEGRecipe recipe;
  recipe.width = 257;
  recipe.height = 173;
  recipe.progressive = true;
  cases.push_back({"progressiveSubsampledOddSize", recipe});
  recipe = testing::JPEGRecipe();
  recipe.width = 200;
  recipe.height = 150;
  recipe.subsample420 = false;
  cases.push_back({"baseline444", recipe});
  recipe.color = testing::JPEGColor::gray;
  cases.push_back({"gray", recipe});
  recipe = testing::JPEGRecipe();
  recipe.color = testing::JPEGColor::cmyk;
  recipe.writeAdobe = true;
  cases.push_back({"adobeCMYK", recipe});
  recipe = testing::JPEGRecipe();
  recipe.width = 1;
  recipe.height = 1;
  cases.push_back({"onePixel", recipe});

  const std::vector<uint8_t> profile = {1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> jpeg = testing::makeJPEG(c.recipe);
    const auto whole = decodeJPEG(jpeg, profile, kAnySize);
    ASSERT_TRUE(whole);
    std::vector<uint8_t> joined;
    int nextRow = 0;
    ASSERT_TRUE(decodeJPEGBands(jpeg, profile, kAnySize, [&](const RasterImage& band, int firstRow, int imageHeight) {
      EXPECT_EQ(firstRow, nextRow);
      EXPECT_EQ(imageHeight, whole->height());
      RasterLayout expected = whole->layout();
      expected.height = band.height();
      EXPECT_EQ(band.layout(), expected);
      EXPECT_EQ(band.iccProfile(), profile);
      for (int y = 0; y < band.height(); ++y) joined.insert(joined.end(), band.row(y), band.row(y) + band.rowSampleBytes());
      nextRow += band.height();
    }));
    EXPECT_EQ(nextRow, whole->height());
    EXPECT_TRUE(joined == std::vector<uint8_t>(whole->data().begin(), whole->data().end()));
  }
}

TEST(JPEGDecoder, BandsRefuseWhatTheWholeDecodeRefuses) {
  int bands = 0;
  const auto count = [&](const RasterImage&, int, int) { ++bands; };
  EXPECT_FALSE(decodeJPEGBands(testing::manyScanJPEG(64, 64, kMaxJPEGScans + 1), {}, kAnySize, count));
  EXPECT_FALSE(decodeJPEGBands(testing::makeJPEG(testing::JPEGRecipe()), {}, 64 * 48 - 1, count));
  EXPECT_FALSE(decodeJPEGBands(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}, {}, kAnySize, count));
  EXPECT_EQ(bands, 0);
  CancellationToken token;
  token.cancel();
  EXPECT_THROW(decodeJPEGBands(testing::manyScanJPEG(64, 64, 10), {}, kAnySize, count, &token), CancellationError);
}

}  // namespace
}  // namespace orbisk
