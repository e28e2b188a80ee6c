#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/drawing.h"

namespace orbisk {
namespace {

// 10 x 6 RGB pixels in rows of 40 bytes (10 bytes of padding), every byte numbered.
RasterImage paddedImage() {
  auto buffer = std::make_shared<std::vector<uint8_t>>(40 * 6);
  for (size_t i = 0; i < buffer->size(); ++i) (*buffer)[i] = static_cast<uint8_t>(i);
  return RasterImage(RasterLayout{10, 6, 8, 24, 40, ColorModel::rgb, AlphaInfo::none}, std::move(buffer), 0,
                     {7, 7, 7});
}

TEST(PhotoEnhancerRasterized, CopiesThePixelsWithTheSameLayoutAndProfile) {
  const RasterImage image = paddedImage();
  const RasterImage copy = PhotoEnhancer::rasterized(image);
  EXPECT_EQ(copy.layout(), image.layout());
  EXPECT_EQ(copy.bytesPerRow(), 40u);
  EXPECT_EQ(copy.iccProfile(), image.iccProfile());
  EXPECT_NE(copy.buffer(), image.buffer());
  ASSERT_GE(copy.data().size(), 40u * 6);
  EXPECT_EQ(0, std::memcmp(copy.data().data(), image.data().data(), 40 * 6));
}

TEST(PhotoEnhancerRasterized, CopiesACropWithItsParentsRowStride) {
  const RasterImage image = paddedImage();
  const auto crop = cropped(image, PixelRect{2, 1, 5, 3});
  ASSERT_TRUE(crop);
  const RasterImage copy = PhotoEnhancer::rasterized(*crop);
  EXPECT_EQ(copy.layout(), crop->layout());
  EXPECT_EQ(copy.offset(), 0u);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(0, std::memcmp(copy.row(y), crop->row(y), 15)) << y;
}

TEST(PhotoEnhancerRasterized, RefusesDataShorterThanItsRows) {
  // A crop ending at the buffer's last row hands out less than bytesPerRow * height: the last
  // row's padding lies beyond the buffer's end.
  const RasterImage image = paddedImage();
  const auto bottom = cropped(image, PixelRect{4, 3, 6, 3});
  ASSERT_TRUE(bottom);
  ASSERT_LT(bottom->data().size(), bottom->bytesPerRow() * 3);
  try {
    PhotoEnhancer::rasterized(*bottom);
    FAIL() << "copied";
  } catch (const PhotoProcessingError& error) {
    EXPECT_EQ(error, PhotoProcessingError::encoding());
  }
}

}  // namespace
}  // namespace orbisk
