// A region of a photo enhanced on its own is exactly that region of the whole enhanced photo, at
// the photo's edges and corners and across the denoiser's tiles, in colour and in gray.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/model/noise_estimate.h"
#include "OrbiskCore/platform/image_source.h"
#include "support/jpeg_fixtures.h"

namespace orbisk {
namespace {

// A decoded JPEG of the synthetic picture: 4:4:4 colour or gray, as the preview holds photos.
RasterImage decodedPhoto(testing::JPEGColor color, int width, int height) {
  testing::JPEGRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.color = color;
  recipe.subsample420 = false;
  recipe.quality = 70;  // blocking and ringing: detail for both filters to work on
  recipe.seed = 7;
  const auto source =
      ImageSource::fromBytes(std::make_shared<const std::vector<uint8_t>>(testing::makeJPEG(recipe)));
  return *source->createImage();
}

// The colour samples of `image` row by row, 1 or 3 per pixel (skipped bytes left out: the region
// and the whole photo may set them differently only if the layouts differ, which is checked apart).
std::vector<uint8_t> samplesOf(const RasterImage& image) {
  const int pixelBytes = image.bitsPerPixel() / 8;
  const int channels = image.colorModel() == ColorModel::monochrome ? 1 : 3;
  std::vector<uint8_t> samples;
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.row(y);
    for (int x = 0; x < image.width(); ++x) samples.insert(samples.end(), row + x * pixelBytes, row + x * pixelBytes + channels);
  }
  return samples;
}

// Rectangles of a 300 x 270 photo (tiles of 128: three columns and three rows of them).
const PixelRect kRegions[] = {
    {0, 0, 24, 17},       // top-left corner
    {276, 0, 24, 30},     // top-right corner
    {0, 250, 40, 20},     // bottom-left corner
    {283, 261, 17, 9},    // bottom-right corner
    {100, 0, 60, 5},      // along the top edge
    {0, 90, 3, 80},       // along the left edge
    {120, 120, 20, 20},   // across four tiles
    {131, 140, 1, 1},     // one pixel inside
    {299, 269, 1, 1},     // the last pixel
    {7, 8, 286, 254},     // nearly everything, edges not touched
    {0, 0, 300, 270},     // everything
    {250, 200, 90, 90},   // reaching past the photo: its part inside
};

struct RegionCase {
  const char* name;
  testing::JPEGColor color;
  EnhancementOptions options;
};

void PrintTo(const RegionCase& c, std::ostream* out) { *out << c.name; }

class PhotoEnhancerRegion : public ::testing::TestWithParam<RegionCase> {};

TEST_P(PhotoEnhancerRegion, EqualsThatRectangleOfTheWholeEnhancedPhoto) {
  const RegionCase& c = GetParam();
  CancellationToken token;
  const RasterImage photo = decodedPhoto(c.color, 300, 270);
  const RasterImage whole = PhotoEnhancer::apply(photo, c.options, token);
  for (const PixelRect& region : kRegions) {
    SCOPED_TRACE(std::to_string(region.x) + "," + std::to_string(region.y) + " " + std::to_string(region.width) +
                 " x " + std::to_string(region.height));
    const RasterImage piece = PhotoEnhancer::applyToRegion(photo, c.options, region, token);
    const RasterImage expected = *cropped(whole, region);
    ASSERT_EQ(piece.width(), expected.width());
    ASSERT_EQ(piece.height(), expected.height());
    EXPECT_EQ(piece.bitsPerPixel(), expected.bitsPerPixel());
    EXPECT_EQ(piece.colorModel(), expected.colorModel());
    EXPECT_EQ(piece.alphaInfo(), expected.alphaInfo());
    EXPECT_EQ(piece.iccProfile(), expected.iccProfile());
    EXPECT_EQ(samplesOf(piece), samplesOf(expected));
  }
}

INSTANTIATE_TEST_SUITE_P(
    ColourAndGray, PhotoEnhancerRegion,
    ::testing::Values(RegionCase{"colourBoth", testing::JPEGColor::rgb, EnhancementOptions(0.15, 0.7, false)},
                      RegionCase{"colourDenoise", testing::JPEGColor::rgb, EnhancementOptions(0.1, 0, false)},
                      RegionCase{"colourSharpen", testing::JPEGColor::rgb, EnhancementOptions(0, 1.0, false)},
                      RegionCase{"colourNothing", testing::JPEGColor::rgb, EnhancementOptions(0, 0, false)},
                      RegionCase{"grayBoth", testing::JPEGColor::gray, EnhancementOptions(0.1, 0.4, false)},
                      RegionCase{"grayDenoise", testing::JPEGColor::gray, EnhancementOptions(0.2, 0, false)},
                      RegionCase{"graySharpen", testing::JPEGColor::gray, EnhancementOptions(0, 0.5, false)}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

TEST(PhotoEnhancerRegionArguments, AutomaticStrengthsAndRegionsOutsideThePhotoAreRefused) {
  CancellationToken token;
  const RasterImage photo = decodedPhoto(testing::JPEGColor::rgb, 40, 30);
  // The strength would come from the region's noise, not the photo's.
  EXPECT_THROW(PhotoEnhancer::applyToRegion(photo, EnhancementOptions(0.5, 0, true), {0, 0, 8, 8}, token),
               std::invalid_argument);
  EXPECT_THROW(PhotoEnhancer::applyToRegion(photo, EnhancementOptions(0.5, 0, false), {40, 0, 8, 8}, token),
               std::invalid_argument);
  EXPECT_THROW(PhotoEnhancer::applyToRegion(photo, EnhancementOptions(0.5, 0, false), {5, 5, 0, 8}, token),
               std::invalid_argument);
  // Automatic with a maximum of 0 asks for no noise reduction at all: nothing to resolve.
  EXPECT_NO_THROW(PhotoEnhancer::applyToRegion(photo, EnhancementOptions(0, 0.5, true), {0, 0, 8, 8}, token));
}

TEST(PhotoEnhancerRegionArguments, ACancelledTokenStops) {
  CancellationToken token;
  token.cancel();
  const RasterImage photo = decodedPhoto(testing::JPEGColor::rgb, 40, 30);
  EXPECT_THROW(PhotoEnhancer::applyToRegion(photo, EnhancementOptions(0.5, 0.5, false), {0, 0, 8, 8}, token),
               CancellationError);
}

}  // namespace
}  // namespace orbisk
