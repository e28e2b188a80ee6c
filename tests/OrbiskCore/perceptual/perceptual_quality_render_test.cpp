/*
 * Checks how PerceptualQuality::render turns a raster image into a tightly packed buffer of four
 * bytes per pixel, red, green, blue and a zero. Synthetic images, built from a function of
 * position and channel, make the expected output computable: scaling keeps positions, drawing at
 * the same size is exact, and the whole picture is used. Sizes or colour models that cannot be
 * drawn must surface as the encoding error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/perceptual/perceptual_quality.h"

namespace orbisk {
namespace {

// The padding adds unused bytes to the end of each row, so a reader that assumes rows of w * 3
// bytes gets sheared pixels.
RasterImage rgbImage(int w, int h, uint8_t (*sample)(int x, int y, int c), size_t padding = 0) {
  const size_t stride = static_cast<size_t>(w) * 3 + padding;
  auto buffer = std::make_shared<std::vector<uint8_t>>(stride * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) (*buffer)[stride * y + 3 * x + c] = sample(x, y, c);
  return RasterImage(RasterLayout{w, h, 8, 24, stride, ColorModel::rgb, AlphaInfo::none}, std::move(buffer));
}

TEST(PerceptualQualityRender, ScalesAPhotoIntoUnpaddedRows) {
  // Horizontal and vertical ramps: a scaled pixel keeps the ramp value of its position.
  const RasterImage photo = rgbImage(4000, 3000, [](int x, int y, int c) -> uint8_t {
    return c == 0 ? static_cast<uint8_t>(x * 256 / 4000) : c == 1 ? static_cast<uint8_t>(y * 256 / 3000) : 77;
  });
  const auto pixels = PerceptualQuality::render(photo, 384, 288);
  // 384 * 288 * 4 = 442,368 bytes, with no padding between rows.
  ASSERT_EQ(pixels.size(), 442368u);
  for (int y = 0; y < 288; y += 41)
    for (int x = 0; x < 384; x += 37) {
      const uint8_t* p = &pixels[(static_cast<size_t>(y) * 384 + x) * 4];
      // Pixel centres are compared: output column x covers the ramp around (x + 0.5) * 256 / 384.
      // Column 37 gives 25 - 0.5 = 24.5, and the tolerance of 1 absorbs rounding and filtering.
      EXPECT_NEAR(p[0], (x + 0.5) * 256 / 384 - 0.5, 1.0) << x << "," << y;
      EXPECT_NEAR(p[1], (y + 0.5) * 256 / 288 - 0.5, 1.0) << x << "," << y;
      EXPECT_EQ(p[2], 77);
      EXPECT_EQ(p[3], 0);
    }
}

TEST(PerceptualQualityRender, OwnSizeGivesTheSamePixels) {
  // Five bytes of padding make the stride 62 instead of 57, so this also proves that the source
  // stride is respected.
  const RasterImage image = rgbImage(
      19, 11, [](int x, int y, int c) -> uint8_t { return static_cast<uint8_t>(x * 13 + y * 29 + c * 71); }, 5);
  const auto pixels = PerceptualQuality::render(image, 19, 11);
  ASSERT_EQ(pixels.size(), 19u * 11 * 4);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 19; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(pixels[(y * 19 + x) * 4 + c], image.row(y)[3 * x + c]);
      ASSERT_EQ(pixels[(y * 19 + x) * 4 + 3], 0);
    }
}

TEST(PerceptualQualityRender, SmallerSizeShowsTheWholeImage) {
  // Left half black, right half white: a crop of the top-left corner would be all black.
  const RasterImage image =
      rgbImage(100, 60, [](int x, int, int) -> uint8_t { return x < 50 ? 0 : 255; });
  const auto pixels = PerceptualQuality::render(image, 2, 1);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
}

TEST(PerceptualQualityRender, ImagesThatCannotBeDrawnAreEncodingErrors) {
  const RasterImage image = rgbImage(4, 4, [](int, int, int) -> uint8_t { return 1; });
  // Same size and same bytes as the valid image; only the colour model differs, so that alone must
  // cause the error.
  const RasterImage other(RasterLayout{4, 4, 8, 24, 12, ColorModel::other, AlphaInfo::none}, image.buffer());
  // The unary plus turns each lambda into a plain function pointer, which gives the list a single
  // element type.
  for (const auto& call : {+[](const RasterImage& i) { PerceptualQuality::render(i, 0, 4); },
                           +[](const RasterImage& i) { PerceptualQuality::render(i, 4, -1); }}) {
    try {
      call(image);
      // Records a failure without throwing, so reaching this line cannot be mistaken for the
      // expected error.
      ADD_FAILURE() << "drawn";
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error, PhotoProcessingError::encoding());
    }
  }
  try {
    PerceptualQuality::render(other, 4, 4);
    ADD_FAILURE() << "drawn";
  } catch (const PhotoProcessingError& error) {
    EXPECT_EQ(error, PhotoProcessingError::encoding());
  }
}

}  // namespace
}  // namespace orbisk
