/*
 * Checks cropping, scaling, colour conversion, drawing in bands and turning upright by comparing
 * pixels with values worked out separately. Most tests build an image from a function of the
 * coordinates, draw it, and compare the result with the same function, with a formula or with a
 * direct lcms2 conversion. Many destination buffers start out filled with a marker byte, so that
 * bytes the drawing must leave alone can be checked too. The ICC profiles are made in memory; only
 * the photo test opens an image file, and it is skipped when that cannot be read.
 */
#include "OrbiskCore/platform/drawing.h"

#include <gtest/gtest.h>

#include "support/photo_checks.h"
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "OrbiskCore/platform/image_source.h"

namespace orbisk {
namespace {

using Pixel = std::array<uint8_t, 4>;

// An image whose pixel (x, y) has the samples fill(x, y) (as many as the layout has).
RasterImage makeImage(RasterLayout layout, const std::function<std::vector<uint8_t>(int, int)>& fill,
                      std::vector<uint8_t> icc = {}) {
  // Zero asks for packed rows: 13 pixels of 24 bits take 13 * 24 / 8 = 39 bytes.
  if (layout.bytesPerRow == 0) layout.bytesPerRow = static_cast<size_t>(layout.width) * layout.bitsPerPixel / 8;
  // Row padding keeps the value 0xEE, so reading it as pixels gives wrong colours instead of
  // harmless zeros.
  auto buffer = std::make_shared<std::vector<uint8_t>>(layout.bytesPerRow * layout.height, 0xEE);
  for (int y = 0; y < layout.height; ++y)
    for (int x = 0; x < layout.width; ++x) {
      // Called once for each pixel, row by row, which callers that collect the samples in `fill`
      // rely on. The result must not be longer than a pixel, or it would run into the next one
      // and, at the very end, past the buffer.
      const auto samples = fill(x, y);
      std::memcpy(buffer->data() + layout.bytesPerRow * y + static_cast<size_t>(x) * layout.bitsPerPixel / 8,
                  samples.data(), samples.size());
    }
  return RasterImage(layout, std::move(buffer), 0, std::move(icc));
}

// With bytesPerRow left at 0, makeImage packs the rows; a larger value than the pixels need gives
// padded rows.
RasterLayout rgbLayout(int w, int h, size_t bytesPerRow = 0) {
  return RasterLayout{w, h, 8, 24, bytesPerRow, ColorModel::rgb, AlphaInfo::none};
}

RasterLayout grayLayout(int w, int h) { return RasterLayout{w, h, 8, 8, 0, ColorModel::monochrome, AlphaInfo::none}; }

// A deterministic, colourful test pattern.
std::vector<uint8_t> pattern(int x, int y) {
  // The channels step differently in x and y and wrap at 256, so a shifted pixel, swapped channels
  // or swapped axes change the values. Pixel (1, 0) is 37, 45, 35, the last from 91 + 200 = 291,
  // less 256.
  return {static_cast<uint8_t>((x * 37 + y * 11) & 0xFF), static_cast<uint8_t>((x * 5 + y * 53 + 40) & 0xFF),
          static_cast<uint8_t>((x * 91 + y * 29 + 200) & 0xFF)};
}

std::vector<uint8_t> drawRGBX(const RasterImage& image, int w, int h,
                              Interpolation interpolation = Interpolation::high) {
  // The 0xAB filler remains in the fourth byte of each pixel, where the tests look for it. A
  // refused drawing is recorded as a failure but does not stop the calling test.
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 0xAB);
  EXPECT_TRUE(drawScaled(image, BitmapFormat::rgbx8, out.data(), w, h, static_cast<size_t>(w) * 4, interpolation));
  return out;
}

Pixel pixelAt(const std::vector<uint8_t>& rgbx, int w, int x, int y) {
  // Holds for packed rows of four-byte pixels only, as drawRGBX makes them. In an image 13 wide,
  // pixel (1, 2) starts at byte (2 * 13 + 1) * 4 = 108.
  const size_t i = (static_cast<size_t>(y) * w + x) * 4;
  return {rgbx[i], rgbx[i + 1], rgbx[i + 2], rgbx[i + 3]};
}

using testing::profileBytes;

// Adobe RGB (1998): its primaries, a D65 white and a pure 2.2 gamma (563/256).
std::vector<uint8_t> adobeRGBProfile() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  // One curve serves all three channels, so it is freed once; the profile keeps a copy of its own.
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  return profileBytes(profile);
}

std::vector<uint8_t> grayGamma22Profile() {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  // A gray profile needs only a white point and one tone curve. D50 is the white of the ICC
  // connection space.
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  cmsFreeToneCurve(gamma);
  return profileBytes(profile);
}

// A version 2 CMYK output profile whose A2B0 table maps inks to Lab (v2 encoding) with a simple
// subtractive model.
std::vector<uint8_t> cmykProfile() {
  // The placeholder is empty, so the header is filled in by hand. Its colour space and connection
  // space have to agree with the table below, which takes four inks and gives three Lab values.
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 2.1);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
  // Nine grid points along each of the four inks make 9 * 9 * 9 * 9 = 6561 nodes of three outputs.
  // They are allocated without values, which the sampler then supplies.
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
  // Takes RGB as doubles from 0 to 1, which is what the sampler computes from the inks, and gives
  // 16-bit Lab for the table.
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsStageSampleCLut16bit(
      table,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        // Black scales the other three: full black makes k 0 and so RGB 0, 0, 0 whatever the other
        // inks are. Full cyan alone gives 0, 1, 1.
        const double k = 1.0 - in[3] / 65535.0;
        const double rgb[3] = {(1.0 - in[0] / 65535.0) * k, (1.0 - in[1] / 65535.0) * k,
                               (1.0 - in[2] / 65535.0) * k};
        cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, out, 1);
        // A zero here would stop the sampling and leave the remaining nodes without values.
        return TRUE;
      },
      toLab, 0);
  // The sampler used this transform through its cargo pointer, so it may go only now that every
  // node is filled.
  cmsDeleteTransform(toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  // From here on the pipeline owns the table and frees it along with itself, so the table must not
  // be freed separately.
  cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, table);
  // Writing a tag stores a copy, so the pipeline, and the description further down, are still ours
  // to free.
  cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
  cmsPipelineFree(pipeline);
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", "Test CMYK");
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
  return profileBytes(profile);
}

// Converts packed pixels with an independent lcms2 transform into sRGB.
std::vector<uint8_t> lcmsToSRGB(const std::vector<uint8_t>& icc, const std::vector<uint8_t>& pixels,
                                cmsUInt32Number inputFormat, int count) {
  // The reference for the colour tests, which accept a difference of one level from it. `pixels`
  // must hold at least `count` pixels laid out as `inputFormat` says, since lcms2 is given only
  // the count.
  cmsHPROFILE source = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform = cmsCreateTransform(source, inputFormat, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  EXPECT_NE(transform, nullptr);
  std::vector<uint8_t> out(static_cast<size_t>(count) * 3);
  cmsDoTransform(transform, pixels.data(), out.data(), static_cast<cmsUInt32Number>(count));
  cmsDeleteTransform(transform);
  cmsCloseProfile(srgb);
  cmsCloseProfile(source);
  return out;
}

// ---- Crops ---------------------------------------------------------------------------------

TEST(Cropped, ViewsTheImagesOwnPixelsAndSharesItsBuffer) {
  // Rows of 64 bytes hold 60 bytes of pixels and 4 of padding. A crop that is a view keeps the 64,
  // while a copy with packed rows would have 5 * 3 = 15.
  const RasterImage image = makeImage(rgbLayout(20, 10, 64), pattern);
  const auto crop = cropped(image, PixelRect{3, 4, 5, 2});
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->width(), 5);
  EXPECT_EQ(crop->height(), 2);
  EXPECT_EQ(crop->bytesPerRow(), 64u);
  EXPECT_EQ(crop->buffer(), image.buffer());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) {
      // The crop starts at (3, 4), so its pixel (0, 0) is the image's (3, 4).
      const auto expected = pattern(x + 3, y + 4);
      EXPECT_EQ(0, std::memcmp(crop->row(y) + 3 * x, expected.data(), 3)) << x << "," << y;
    }
  // A crop of a crop is still a view into the first buffer.
  const auto inner = cropped(*crop, PixelRect{1, 1, 10, 10});
  ASSERT_TRUE(inner);
  // 10 x 10 was asked for from (1, 1) of a 5 x 2 crop, so 4 x 1 remain. The first pixel is the
  // image's (3 + 1, 4 + 1) = (4, 5), as compared below.
  EXPECT_EQ(inner->width(), 4);
  EXPECT_EQ(inner->height(), 1);
  EXPECT_EQ(inner->buffer(), image.buffer());
  EXPECT_EQ(0, std::memcmp(inner->row(0), pattern(4, 5).data(), 3));
}

struct CropCase {
  PixelRect rect;
  // When this is false no crop may come back at all, and `expected` is not looked at.
  bool present;
  PixelRect expected;  // x, y of the first pixel in the image and the crop's size
};

class CroppedCases : public ::testing::TestWithParam<CropCase> {};

TEST_P(CroppedCases, IntersectsWithTheImage) {
  // Each sample is its own index, at most 11 * 16 + 15 = 191, so it fits a byte and the crop's
  // first sample alone tells where the crop begins.
  const RasterImage image = makeImage(grayLayout(16, 12), [](int x, int y) {
    return std::vector<uint8_t>{static_cast<uint8_t>(y * 16 + x)};
  });
  const CropCase& c = GetParam();
  const auto crop = cropped(image, c.rect);
  ASSERT_EQ(crop.has_value(), c.present);
  // That there is no crop was already checked against the case, and nothing else is left to
  // compare.
  if (!crop) return;
  EXPECT_EQ(crop->width(), c.expected.width);
  EXPECT_EQ(crop->height(), c.expected.height);
  EXPECT_EQ(crop->row(0)[0], c.expected.y * 16 + c.expected.x);
}

// With edges this far out, a plain x + width such as 3 + kHuge does not fit int64_t, so these
// cases pin down the clipping at the ends of the range.
constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();

// A negative origin uses up part of the size: from x = -4 a width of 8 ends at column 4, leaving 4
// columns from 0. Touching an edge without overlap counts as no crop.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, CroppedCases,
    ::testing::Values(CropCase{{0, 0, 16, 12}, true, {0, 0, 16, 12}},
                      CropCase{{-4, -2, 8, 6}, true, {0, 0, 4, 4}},       // sticks out top-left
                      CropCase{{12, 10, 100, 100}, true, {12, 10, 4, 2}},  // sticks out bottom-right
                      CropCase{{15, 11, 1, 1}, true, {15, 11, 1, 1}},      // last pixel
                      CropCase{{16, 0, 4, 4}, false, {}},                  // right of the image
                      CropCase{{0, -5, 4, 5}, false, {}},                  // above it, touching
                      CropCase{{2, 2, 0, 5}, false, {}},                   // zero width
                      CropCase{{2, 2, 5, -1}, false, {}},                  // negative height
                      CropCase{{3, 4, kHuge, kHuge}, true, {3, 4, 13, 8}},
                      CropCase{{-kHuge, -kHuge, kHuge, kHuge}, false, {}},
                      CropCase{{kHuge, 0, kHuge, 1}, false, {}}));

// ---- Drawing: sizes and resampling -----------------------------------------------------------

TEST(DrawScaled, SameSizeReproducesSRGBPixelsExactlyAndLeavesTheFourthByte) {
  const std::vector<uint8_t> srgb = profileBytes(cmsCreate_sRGBProfile());
  struct Source {
    RasterLayout layout;
    // Where red starts within a pixel, in bytes: 1 when the skipped byte comes first, otherwise 0.
    int colorOffset;
    std::vector<uint8_t> icc;
  };
  const Source sources[] = {
      {rgbLayout(13, 7), 0, {}},
      {rgbLayout(13, 7, 13 * 3 + 5), 0, {}},  // padded rows
      {RasterLayout{13, 7, 8, 32, 0, ColorModel::rgb, AlphaInfo::noneSkipLast}, 0, {}},
      {RasterLayout{13, 7, 8, 32, 0, ColorModel::rgb, AlphaInfo::noneSkipFirst}, 1, {}},
      {rgbLayout(13, 7), 0, srgb},  // an embedded sRGB profile changes nothing
  };
  for (const Source& s : sources) {
    const RasterImage image = makeImage(s.layout, [&](int x, int y) {
      auto rgb = pattern(x, y);
      // 0x55 ends up in the byte the layout skips. If that byte were drawn, a colour or the 0xAB
      // filler in the output would be wrong.
      std::vector<uint8_t> samples(static_cast<size_t>(s.layout.bitsPerPixel / 8), 0x55);
      std::memcpy(samples.data() + s.colorOffset, rgb.data(), 3);
      return samples;
    }, s.icc);
    const auto out = drawRGBX(image, 13, 7);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) {
        const auto expected = pattern(x, y);
        const Pixel p = pixelAt(out, 13, x, y);
        // The extra parentheses keep the macro from taking the commas inside the braces as
        // separators of its arguments.
        ASSERT_EQ((Pixel{expected[0], expected[1], expected[2], 0xAB}), p)
            << "bpp " << s.layout.bitsPerPixel << " at " << x << "," << y;
      }
  }
}

TEST(DrawScaled, ShrinkingScalesTheWholeImage) {
  // Four coloured quadrants drawn into 2 x 2 pixels keep one colour each.
  const std::array<std::array<uint8_t, 3>, 4> colors = {{{220, 30, 30}, {30, 200, 40}, {20, 40, 210}, {240, 230, 20}}};
  const RasterImage image = makeImage(rgbLayout(64, 48), [&](int x, int y) {
    // Quadrants count from left to right, then down: (40, 30) gives 2 + 1 = 3. Output pixel (q %
    // 2, q / 2) uses the same order, so quadrant 3 lands at (1, 1).
    const auto& c = colors[(y >= 24 ? 2 : 0) + (x >= 32 ? 1 : 0)];
    return std::vector<uint8_t>(c.begin(), c.end());
  });
  const auto out = drawRGBX(image, 2, 2);
  for (int q = 0; q < 4; ++q) {
    const Pixel p = pixelAt(out, 2, q % 2, q / 2);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], colors[q][c], 2) << "quadrant " << q << " channel " << c;
  }
}

TEST(DrawScaled, UniformColourStaysUniformAtAnySize) {
  const RasterImage image = makeImage(rgbLayout(37, 23), [](int, int) { return std::vector<uint8_t>{12, 130, 250}; });
  // Besides shrinking and enlarging both ways, some sizes change one direction only: 37 x 1 keeps
  // the width and 200 x 23 the height. The comparison is exact, so resampling weights that do not
  // add up to one would show.
  const std::pair<int, int> sizes[] = {{5, 3}, {1, 1}, {80, 50}, {37, 1}, {200, 23}};
  for (const auto& [w, h] : sizes) {
    const auto out = drawRGBX(image, w, h);
    for (int i = 0; i < w * h; ++i)
      ASSERT_EQ((Pixel{12, 130, 250, 0xAB}), pixelAt(out, w, i % w, i / w)) << w << "x" << h;
  }
}

TEST(DrawScaled, ShrinkingAveragesFineDetail) {
  // One-pixel black and white stripes average to mid-gray; a point sampler would keep the stripes.
  const RasterImage image = makeImage(grayLayout(64, 64), [](int x, int) {
    return std::vector<uint8_t>{static_cast<uint8_t>(x % 2 ? 255 : 0)};
  });
  const auto out = drawRGBX(image, 8, 8);
  // Each output pixel covers eight columns, four black and four white, with a mean of 127.5. The
  // mean is that of the stored values; averaging in linear light would come out near 188.
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(pixelAt(out, 8, i % 8, i / 8)[0], 128, 2);
}

TEST(DrawScaled, NoInterpolationPicksThePixelUnderEachCentre) {
  const RasterImage image = makeImage(rgbLayout(4, 4), pattern);
  const auto out = drawRGBX(image, 2, 2, Interpolation::none);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      // Output pixel x covers source columns 2x up to 2x + 2. Its centre lies at 2x + 1, exactly
      // where column 2x + 1 begins, so outputs 0 and 1 take columns 1 and 3.
      const auto expected = pattern(2 * x + 1, 2 * y + 1);
      EXPECT_EQ((Pixel{expected[0], expected[1], expected[2], 0xAB}), pixelAt(out, 2, x, y));
    }
  const auto enlarged = drawRGBX(image, 8, 8, Interpolation::none);
  // When enlarging, the centre of output 3 lies at 3.5 / 2 = 1.75, inside source pixel 1, which is
  // 3 / 2 in whole numbers.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pixelAt(enlarged, 8, x, y)[0], pattern(x / 2, y / 2)[0]);
}

TEST(DrawScaled, WritesIntoPaddedDestinationRowsOnly) {
  const RasterImage image = makeImage(rgbLayout(6, 4), pattern);
  // Four rows of 40 bytes, of which six pixels use 24 and the last 16 are padding.
  std::vector<uint8_t> out(40 * 4, 0x77);
  ASSERT_TRUE(drawScaled(image, BitmapFormat::rgbx8, out.data(), 6, 4, 40, Interpolation::high));
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(out[40 * y], pattern(0, y)[0]);
    for (int i = 24; i < 40; ++i) ASSERT_EQ(out[40 * y + i], 0x77);  // padding untouched
  }
}

TEST(DrawScaled, RefusesWhatItCannotDraw) {
  const RasterImage rgb = makeImage(rgbLayout(4, 4), pattern);
  std::vector<uint8_t> out(64);
  // 15 is one byte less than the 4 * 4 = 16 that a row of four pixels needs. The next two calls
  // have enough room but no destination, and then no width.
  EXPECT_FALSE(drawScaled(rgb, BitmapFormat::rgbx8, out.data(), 4, 4, 15, Interpolation::high));
  EXPECT_FALSE(drawScaled(rgb, BitmapFormat::rgbx8, nullptr, 4, 4, 16, Interpolation::high));
  EXPECT_FALSE(drawScaled(rgb, BitmapFormat::rgbx8, out.data(), 0, 4, 16, Interpolation::high));

  const RasterImage other = makeImage(RasterLayout{4, 4, 8, 24, 0, ColorModel::other, AlphaInfo::none}, pattern);
  EXPECT_FALSE(drawScaled(other, BitmapFormat::rgbx8, out.data(), 4, 4, 16, Interpolation::high));
  // 300 equal bytes are no ICC profile. An unreadable profile makes the drawing fail; it is not
  // treated like a missing one.
  const RasterImage broken = makeImage(rgbLayout(4, 4), pattern, std::vector<uint8_t>(300, 0x42));
  EXPECT_FALSE(drawScaled(broken, BitmapFormat::rgbx8, out.data(), 4, 4, 16, Interpolation::high));
  // A gray profile on RGB pixels cannot convert them.
  const RasterImage mismatched = makeImage(rgbLayout(4, 4), pattern, grayGamma22Profile());
  EXPECT_FALSE(drawScaled(mismatched, BitmapFormat::rgbx8, out.data(), 4, 4, 16, Interpolation::high));
}

// ---- Drawing in bands --------------------------------------------------------------------------

// The rows of `image` from `first`, `count` of them, as an image of their own.
RasterImage rowsOf(const RasterImage& image, int first, int count) {
  // Only the height and the offset change; the buffer is shared and the row length and profile
  // stay. `first` + `count` must not go beyond the image's height.
  RasterLayout layout = image.layout();
  layout.height = count;
  return RasterImage(layout, image.buffer(), image.offset() + image.bytesPerRow() * static_cast<size_t>(first),
                     image.iccProfile());
}

// Handed over in bands of any height, an image is drawn byte for byte as it is drawn whole:
// shrinking, enlarging, the same size, with a profile, gray, CMYK, into RGBX and gray.
TEST(BandedDrawing, DrawsExactlyWhatTheWholeImageDraws) {
  struct Case {
    const char* name;
    RasterImage image;
    int width, height;
  };
  // A fixed seed gives the same noise on every run, so a failing case can be repeated.
  std::mt19937 random(5);
  const auto noise = [&](int components) {
    // `components` is captured by value because the outer call is over by the time makeImage uses
    // this function; `random` outlives both and carries its sequence on from image to image.
    return [&random, components](int, int) {
      std::vector<uint8_t> samples(static_cast<size_t>(components));
      for (uint8_t& sample : samples) sample = static_cast<uint8_t>(random());
      return samples;
    };
  };
  const std::vector<Case> cases = {
      {"shrink", makeImage(rgbLayout(257, 173), noise(3)), 61, 41},
      {"shrinkPadded", makeImage(rgbLayout(100, 90, 320), noise(3)), 7, 90},
      {"enlarge", makeImage(rgbLayout(30, 20), noise(3)), 47, 31},
      {"sameSize", makeImage(rgbLayout(33, 17), noise(3)), 33, 17},
      {"adobeRGB", makeImage(rgbLayout(120, 77), noise(3), adobeRGBProfile()), 50, 32},
      {"gray", makeImage(grayLayout(99, 65), noise(1)), 40, 26},
      {"cmyk", makeImage(RasterLayout{64, 40, 8, 32, 0, ColorModel::cmyk, AlphaInfo::none}, noise(4)), 20, 13},
  };
  for (const Case& c : cases) {
    for (BitmapFormat format : {BitmapFormat::rgbx8, BitmapFormat::gray8}) {
      const size_t pixelBytes = format == BitmapFormat::rgbx8 ? 4 : 1;
      const size_t bytesPerRow = static_cast<size_t>(c.width) * pixelBytes;
      // Both buffers start with the same filler, so the fourth bytes that rgbx8 drawing leaves
      // alone also compare equal.
      std::vector<uint8_t> whole(bytesPerRow * static_cast<size_t>(c.height), 0x5A);
      ASSERT_TRUE(drawScaled(c.image, format, whole.data(), c.width, c.height, bytesPerRow, Interpolation::high));
      for (int bandRows : {1, 7, 16, c.image.height()}) {
        SCOPED_TRACE(std::string(c.name) + " bands of " + std::to_string(bandRows));
        std::vector<uint8_t> banded(whole.size(), 0x5A);
        // The size of the whole source is given before any band arrives, because the scale cannot
        // be told from the bands. Each band height gets a new drawing that starts at row 0.
        BandedDrawing drawing(c.image.width(), c.image.height(), format, banded.data(), c.width, c.height, bytesPerRow);
        // The last band is cut to the rows that are left: 173 rows in bands of 16 end with one of
        // 13.
        for (int first = 0; first < c.image.height(); first += bandRows)
          ASSERT_TRUE(drawing.add(first, rowsOf(c.image, first, std::min(bandRows, c.image.height() - first))));
        // No closing call is made, so the output has to be complete once the last row has been
        // added. Comparing inside EXPECT_TRUE keeps a failure from printing whole buffers.
        EXPECT_TRUE(banded == whole);
      }
    }
  }
}

TEST(BandedDrawing, RefusesWhatItCannotDrawAndBandsOutOfOrder) {
  const RasterImage mismatched = makeImage(rgbLayout(8, 8), pattern, grayGamma22Profile());
  std::vector<uint8_t> out(4 * 4 * 4);
  BandedDrawing refused(8, 8, BitmapFormat::rgbx8, out.data(), 4, 4, 16);
  // The gray profile does not fit RGB pixels, and this shows as soon as the first band is added.
  EXPECT_FALSE(refused.add(0, rowsOf(mismatched, 0, 4)));

  const RasterImage image = makeImage(rgbLayout(8, 8), pattern);
  BandedDrawing skipped(8, 8, BitmapFormat::rgbx8, out.data(), 4, 4, 16);
  // This band would be fine as the second one, but rows 0 to 3 have not been added, and a new
  // drawing has to begin with row 0.
  EXPECT_FALSE(skipped.add(4, rowsOf(image, 4, 4)));
}

// ---- Drawing: colours ------------------------------------------------------------------------

TEST(DrawScaled, ConvertsAdobeRGBAsLcmsDoes) {
  const std::vector<uint8_t> adobe = adobeRGBProfile();
  const int w = 32, h = 16;
  // Collects the same samples without padding while makeImage asks for them row by row, so index i
  // here is pixel (i % w, i / w).
  std::vector<uint8_t> packed;
  const RasterImage image = makeImage(rgbLayout(w, h), [&](int x, int y) {
    auto p = pattern(x, y);
    packed.insert(packed.end(), p.begin(), p.end());
    return p;
  }, adobe);
  const auto expected = lcmsToSRGB(adobe, packed, TYPE_RGB_8, w * h);
  const auto out = drawRGBX(image, w, h);
  // Counts the channels that differ from the stored samples. More than 512 of the 1536 must, or a
  // drawing that ignored the profile might pass within the tolerance.
  int changed = 0;
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) {
      ASSERT_NEAR(out[4 * i + c], expected[3 * i + c], 1) << "pixel " << i;
      changed += out[4 * i + c] != packed[3 * i + c];
    }
  EXPECT_GT(changed, w * h);  // the profile was applied, not ignored

  // The same colours in 16-bit samples give the same result.
  const RasterImage deep = makeImage(RasterLayout{w, h, 16, 48, 0, ColorModel::rgb, AlphaInfo::none}, [&](int x, int y) {
    const auto p = pattern(x, y);
    // Multiplying by 257 maps 0...255 evenly onto 0...65535, since 255 * 257 = 65535, so both
    // depths describe the same colours.
    const uint16_t samples[3] = {static_cast<uint16_t>(p[0] * 257), static_cast<uint16_t>(p[1] * 257),
                                 static_cast<uint16_t>(p[2] * 257)};
    std::vector<uint8_t> bytes(6);
    // Copying the values as they lie in memory stores the 16-bit samples in the machine's own byte
    // order.
    std::memcpy(bytes.data(), samples, 6);
    return bytes;
  }, adobe);
  const auto deepOut = drawRGBX(deep, w, h);
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(deepOut[4 * i + c], expected[3 * i + c], 1) << "pixel " << i;
}

TEST(DrawScaled, GraySourcesGiveEqualChannels) {
  // 16 x 16 pixels run through each gray value from 0 to 255 once, so sample i is also pixel i.
  const auto ramp = [](int x, int y) { return std::vector<uint8_t>{static_cast<uint8_t>((y * 16 + x) & 0xFF)}; };
  const RasterImage plain = makeImage(grayLayout(16, 16), ramp);
  const auto out = drawRGBX(plain, 16, 16);
  for (int i = 0; i < 256; ++i) ASSERT_EQ((Pixel{uint8_t(i), uint8_t(i), uint8_t(i), 0xAB}), pixelAt(out, 16, i % 16, i / 16));

  // Gamma 2.2 gray is converted to the sRGB tone curve: midtones move, channels stay equal.
  const RasterImage gamma = makeImage(grayLayout(16, 16), ramp, grayGamma22Profile());
  const auto converted = drawRGBX(gamma, 16, 16);
  // Equal channels alone would also come from ignoring the profile, so some values have to differ
  // from their source.
  int moved = 0;
  for (int i = 0; i < 256; ++i) {
    const Pixel p = pixelAt(converted, 16, i % 16, i / 16);
    ASSERT_EQ(p[0], p[1]);
    ASSERT_EQ(p[1], p[2]);
    moved += p[0] != i;
  }
  EXPECT_GT(moved, 10);

  // Gray with an alpha byte and gray into a gray destination.
  const RasterImage withAlpha = makeImage(RasterLayout{16, 16, 8, 16, 0, ColorModel::monochrome, AlphaInfo::last},
                                          [](int x, int y) { return std::vector<uint8_t>{uint8_t(y * 16 + x), 0}; });
  std::vector<uint8_t> gray(256);
  // Alpha is 0 in every pixel, yet the gray values must arrive unchanged: alpha neither darkens
  // them nor blends them with the destination.
  ASSERT_TRUE(drawScaled(withAlpha, BitmapFormat::gray8, gray.data(), 16, 16, 16, Interpolation::high));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(gray[i], i);
}

TEST(DrawScaled, RGBIntoGrayIsTheSRGBToneLuminance) {
  // The sRGB tone curve, from a sample of 0...255 to linear light of 0...1, with its straight part
  // near black; `encode` is the way back.
  const auto linear = [](double v) { v /= 255.0; return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  const auto encode = [](double l) { return 255.0 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055); };
  const RasterImage image = makeImage(rgbLayout(16, 8), pattern);
  std::vector<uint8_t> gray(16 * 8);
  ASSERT_TRUE(drawScaled(image, BitmapFormat::gray8, gray.data(), 16, 8, 16, Interpolation::high));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const auto p = pattern(x, y);
      // The D50-adapted luminance row of sRGB.
      const double l = 0.2225 * linear(p[0]) + 0.7169 * linear(p[1]) + 0.0606 * linear(p[2]);
      ASSERT_NEAR(gray[y * 16 + x], encode(l), 1.5) << x << "," << y;
    }
}

TEST(DrawScaled, DrawsCMYKWithAndWithoutAProfile) {
  const RasterLayout layout{4, 1, 8, 32, 0, ColorModel::cmyk, AlphaInfo::none};
  // From left to right: bare paper, full black, full cyan, and half magenta with full yellow, in
  // the order C, M, Y, K.
  const std::vector<std::vector<uint8_t>> inks = {{0, 0, 0, 0}, {0, 0, 0, 255}, {255, 0, 0, 0}, {0, 128, 255, 0}};
  const auto fill = [&](int x, int) { return inks[x]; };
  const auto naive = drawRGBX(makeImage(layout, fill), 4, 1);
  EXPECT_EQ((Pixel{255, 255, 255, 0xAB}), pixelAt(naive, 4, 0, 0));
  EXPECT_EQ((Pixel{0, 0, 0, 0xAB}), pixelAt(naive, 4, 1, 0));
  EXPECT_EQ((Pixel{0, 255, 255, 0xAB}), pixelAt(naive, 4, 2, 0));
  // Without a profile each ink is simply taken away from white: magenta 128 leaves 255 - 128 = 127
  // of green, and full yellow leaves no blue.
  EXPECT_EQ((Pixel{255, 127, 0, 0xAB}), pixelAt(naive, 4, 3, 0));

  const std::vector<uint8_t> icc = cmykProfile();
  std::vector<uint8_t> packed;
  for (const auto& ink : inks) packed.insert(packed.end(), ink.begin(), ink.end());
  const auto expected = lcmsToSRGB(icc, packed, TYPE_CMYK_8, 4);
  const auto profiled = drawRGBX(makeImage(layout, fill, icc), 4, 1);
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(profiled[4 * i + c], expected[3 * i + c], 1) << i;
  // The profile's own model is subtractive too: white paper stays white-ish, cyan stays cyan.
  EXPECT_GT(profiled[0], 240);
  // Index 8 is the red and 9 the green of the third pixel, the cyan one.
  EXPECT_LT(profiled[8], profiled[9]);
}

TEST(DrawScaled, RealPhotosKeepTheirPixelsAndMeanColour) {
  const auto source = ImageSource::fromFile("/usr/share/backgrounds/mate/nature/Garden.jpg");
  if (!source) GTEST_SKIP() << "no photo";
  const auto photo = source->createImage();
  ASSERT_TRUE(photo);
  const int w = photo->width(), h = photo->height();
  const auto same = drawRGBX(*photo, w, h);
  double sourceMean[3] = {0, 0, 0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // Steps by the photo's own pixel size, so a skipped byte after the colours does no harm,
        // but the samples have to be 8 bits deep with red first.
        const uint8_t sample = photo->row(y)[x * photo->bitsPerPixel() / 8 + c];
        ASSERT_EQ(same[(static_cast<size_t>(y) * w + x) * 4 + c], sample);
        sourceMean[c] += sample;
      }
  // Area averaging keeps the picture's mean colour when it shrinks by any factor.
  for (const auto& [ow, oh] : {std::pair{384, 240}, std::pair{97, 61}}) {
    const auto small = drawRGBX(*photo, ow, oh);
    for (int c = 0; c < 3; ++c) {
      double mean = 0;
      for (int i = 0; i < ow * oh; ++i) mean += small[4 * i + c];
      // Both sides are means per pixel, so pictures of different sizes can be compared. The
      // product is taken in double because w * h of a large photo might not fit an int.
      EXPECT_NEAR(mean / (ow * oh), sourceMean[c] / (double(w) * h), 0.3) << ow << " channel " << c;
    }
  }
}

// ---- Orientation -----------------------------------------------------------------------------

// The stored 3 x 2 image   a b c     (values 1...6)
//                          d e f
struct OrientationCase {
  int orientation;
  // The size after turning: orientations 5 to 8 exchange the sides, making the stored 3 x 2 image
  // 2 x 3.
  int width;
  int height;
  std::vector<uint8_t> upright;  // rows of the upright image
};

class OrientedCases : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(OrientedCases, TurnsTheImageUpright) {
  const OrientationCase& c = GetParam();
  // The pixel sizes differ so that whole pixels must be moved, not single bytes.
  for (int bytes : {1, 2, 6}) {  // gray8, gray16, 16-bit RGB
    const int bitsPerComponent = bytes == 1 ? 8 : 16;
    const ColorModel model = bytes == 6 ? ColorModel::rgb : ColorModel::monochrome;
    // Padded rows on the stored image; the result is packed.
    const RasterImage stored = makeImage(RasterLayout{3, 2, bitsPerComponent, bytes * 8, 3 * size_t(bytes) + 3, model,
                                                      AlphaInfo::none},
                                         [&](int x, int y) {
                                           // Every byte of a pixel holds the pixel's number, so
                                           // the byte order of 16-bit samples does not matter and
                                           // a pixel torn apart shows up.
                                           return std::vector<uint8_t>(bytes, static_cast<uint8_t>(1 + y * 3 + x));
                                         },
                                         {1, 2, 3});
    const RasterImage upright = oriented(stored, c.orientation);
    ASSERT_EQ(upright.width(), c.width);
    ASSERT_EQ(upright.height(), c.height);
    // Three bytes cannot be an ICC profile, whose header alone takes 128. Turning an image hands
    // the profile on unread.
    EXPECT_EQ(upright.iccProfile(), (std::vector<uint8_t>{1, 2, 3}));
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        for (int b = 0; b < bytes; ++b)
          ASSERT_EQ(upright.row(y)[x * bytes + b], c.upright[y * c.width + x])
              << "orientation " << c.orientation << " at " << x << "," << y;
  }
}

// Orientation 6 is a quarter turn clockwise: the left column, 1 above 4, becomes the top row 4, 1.
// The values 0 and 9 lie outside 1...8 and leave the image as stored.
INSTANTIATE_TEST_SUITE_P(ExifOrientations, OrientedCases,
                         ::testing::Values(OrientationCase{1, 3, 2, {1, 2, 3, 4, 5, 6}},
                                           OrientationCase{2, 3, 2, {3, 2, 1, 6, 5, 4}},
                                           OrientationCase{3, 3, 2, {6, 5, 4, 3, 2, 1}},
                                           OrientationCase{4, 3, 2, {4, 5, 6, 1, 2, 3}},
                                           OrientationCase{5, 2, 3, {1, 4, 2, 5, 3, 6}},
                                           OrientationCase{6, 2, 3, {4, 1, 5, 2, 6, 3}},
                                           OrientationCase{7, 2, 3, {6, 3, 5, 2, 4, 1}},
                                           OrientationCase{8, 2, 3, {3, 6, 2, 5, 1, 4}},
                                           OrientationCase{0, 3, 2, {1, 2, 3, 4, 5, 6}},
                                           OrientationCase{9, 3, 2, {1, 2, 3, 4, 5, 6}}));

}  // namespace
}  // namespace orbisk
