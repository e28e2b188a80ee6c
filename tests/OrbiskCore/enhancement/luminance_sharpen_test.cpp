/*
 * Checks sharpenLuminance against two calculations written out here and against properties that
 * sharpening must have. makeImage packs plain sample values into one of four pixel layouts, the
 * filter runs, and the result is read back row by row. exactSharpened repeats the filter's float
 * arithmetic and is compared for equality, whereas referenceDelta works in double and is compared
 * with a tolerance. The other tests look at the division among workers, edges, clamping, unchanged
 * pictures and refused formats.
 */
#include "OrbiskCore/enhancement/luminance_sharpen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace orbisk {
namespace {

struct PixelFormat {
  const char* name;
  ColorModel model;
  int bitsPerPixel;
  AlphaInfo alpha;
  int firstSample;  // where the red (or gray) sample lies in a pixel
};

const PixelFormat kRGB{"rgb", ColorModel::rgb, 24, AlphaInfo::none, 0};
const PixelFormat kRGBX{"rgbx", ColorModel::rgb, 32, AlphaInfo::noneSkipLast, 0};
// The unused byte comes first here, so a reader that took samples from byte 0 would treat it as
// red.
const PixelFormat kXRGB{"xrgb", ColorModel::rgb, 32, AlphaInfo::noneSkipFirst, 1};
const PixelFormat kGray{"gray", ColorModel::monochrome, 8, AlphaInfo::none, 0};

// An image whose rows are padded by 5 bytes, with the samples of `values` (3 per pixel, or 1 for gray).
RasterImage makeImage(const PixelFormat& format, int width, int height, const std::vector<uint8_t>& values,
                      std::vector<uint8_t> profile = {}) {
  const int pixelBytes = format.bitsPerPixel / 8;
  const int channels = format.model == ColorModel::monochrome ? 1 : 3;
  RasterLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bitsPerPixel = format.bitsPerPixel;
  // The padding exposes code that steps by the pixel width alone: 37 RGB pixels take 37 * 3 + 5 =
  // 116 bytes, and stepping by 111 would drift 5 bytes further with each row.
  layout.bytesPerRow = static_cast<size_t>(width * pixelBytes + 5);
  layout.colorModel = format.model;
  layout.alphaInfo = format.alpha;
  // Padding and unused bytes keep this non-zero filler, so reading them as samples would show in
  // the result.
  auto buffer = std::make_shared<std::vector<uint8_t>>(layout.bytesPerRow * height, 0x5A);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The target index follows the padded layout, the source index is packed tightly. For xrgb,
      // the red sample of x = 2 in row 0 goes from values[6] to byte 2 * 4 + 1 = 9.
      for (int c = 0; c < channels; ++c) {
        (*buffer)[y * layout.bytesPerRow + x * pixelBytes + format.firstSample + c] =
            values[(static_cast<size_t>(y) * width + x) * channels + c];
      }
    }
  }
  return RasterImage(layout, std::move(buffer), 0, std::move(profile));
}

// Both bounds are included, and a fixed seed repeats the same values, so a failure can be
// reproduced in the same build.
std::vector<uint8_t> randomValues(size_t count, unsigned seed, int low = 0, int high = 255) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(low, high);
  std::vector<uint8_t> values(count);
  for (auto& v : values) v = static_cast<uint8_t>(value(random));
  return values;
}

// The definition, straight: a 2-D Gaussian (sigma = radius, cut at 3 sigma) over edge-repeated luma.
std::vector<double> referenceDelta(const std::vector<uint8_t>& values, int width, int height, bool gray,
                                   double sharpness, double radius) {
  // Radius 1 gives 3, so 7 taps in each direction and 49 products for a pixel.
  const int half = static_cast<int>(std::ceil(3 * radius));
  std::vector<double> weights;
  double total = 0;
  for (int i = -half; i <= half; ++i) {
    // -i * i is (-i) times i, hence the negative square that the exponent needs.
    weights.push_back(std::exp(-i * i / (2 * radius * radius)));
    total += weights.back();
  }
  const auto luma = [&](int x, int y) {
    // Clamping the coordinates repeats the border pixels outwards, so the kernel keeps its full
    // weight at the edges and flat areas there do not darken.
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    const size_t at = static_cast<size_t>(y) * width + x;
    if (gray) return static_cast<double>(values[at]);
    return 0.299 * values[at * 3] + 0.587 * values[at * 3 + 1] + 0.114 * values[at * 3 + 2];
  };
  std::vector<double> delta(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double blurred = 0;
      for (int j = -half; j <= half; ++j) {
        for (int i = -half; i <= half; ++i) {
          blurred += weights[j + half] * weights[i + half] * luma(x + i, y + j);
        }
      }
      // The weights were not normalised. Over both directions their products add up to total *
      // total, so this one division does it.
      blurred /= total * total;
      // The difference is positive where a pixel is brighter than its surroundings, which pushes
      // it further away from them.
      delta[static_cast<size_t>(y) * width + x] = sharpness * (luma(x, y) - blurred);
    }
  }
  return delta;
}

// The sharpened samples bit for bit, one pixel at a time, in the arithmetic the filter promises:
// 32-bit floats throughout, luma 0.299 R + 0.587 G + 0.114 B summed left to right, the Gaussian's
// float weights (worked out in double and normalised there), each blur a sum from zero over its
// taps in order, horizontal first, each product rounded before it is added; the result
// clamp(sample + sharpness * (luma - blurred), 0, 255) + 0.5, truncated.
std::vector<uint8_t> exactSharpened(const std::vector<uint8_t>& values, int width, int height, bool gray,
                                    float sharpness) {
  constexpr int kHalf = 3;  // radius 1, cut at three sigmas
  float weights[2 * kHalf + 1];
  double total = 0;
  for (int i = -kHalf; i <= kHalf; ++i) total += std::exp(-(static_cast<double>(i) * i) / 2.0);
  for (int i = -kHalf; i <= kHalf; ++i) {
    // The order of the conversions belongs to the expected bits: the exponential is rounded to
    // float, divided by the double total and rounded again. Leaving out the inner cast could
    // change the last bit of a weight.
    weights[i + kHalf] = static_cast<float>(static_cast<float>(std::exp(-(static_cast<double>(i) * i) / 2.0)) / total);
  }
  const int channels = gray ? 1 : 3;
  const auto luma = [&](int x, int y) {
    const size_t at = (static_cast<size_t>(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)) *
                      channels;
    if (gray) return static_cast<float>(values[at]);
    return 0.299f * static_cast<float>(values[at]) + 0.587f * static_cast<float>(values[at + 1]) +
           0.114f * static_cast<float>(values[at + 2]);
  };
  const auto across = [&](int x, int y) {
    float sum = 0.0f;
    // Float addition is not associative, so the taps must be added in this order. A fused
    // multiply-add would round once where this sum rounds twice, and could differ in the last bit.
    for (int i = -kHalf; i <= kHalf; ++i) sum += weights[i + kHalf] * luma(x + i, y);
    return sum;
  };
  std::vector<uint8_t> out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float blurred = 0.0f;
      // Rows are clamped here and columns inside luma, so both directions repeat the border in the
      // same way.
      for (int j = -kHalf; j <= kHalf; ++j) blurred += weights[j + kHalf] * across(x, std::clamp(y + j, 0, height - 1));
      const float delta = sharpness * (luma(x, y) - blurred);
      for (int c = 0; c < channels; ++c) {
        const float value = static_cast<float>(values[(static_cast<size_t>(y) * width + x) * channels + c]) + delta;
        // Adding a half before the truncation rounds to the nearest value. Clamping comes first,
        // so the largest sum is 255.5, which still becomes 255 and cannot wrap to 0.
        out.push_back(static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f));
      }
    }
  }
  return out;
}

// Widths around the processor's vector lengths, so that whole groups and the pixels after them
// are both checked; every layout; weak and strong sharpening, with clipping at both ends.
TEST(LuminanceSharpening, MatchesThePixelByPixelArithmeticBitForBit) {
  for (const PixelFormat& format : {kRGB, kRGBX, kXRGB, kGray}) {
    for (const int width : {1, 5, 8, 9, 16, 23, 33, 70}) {
      for (const float sharpness : {0.2f, 0.8f, 4.0f}) {
        SCOPED_TRACE(::testing::Message() << format.name << ", width " << width << ", sharpness " << sharpness);
        const bool gray = format.model == ColorModel::monochrome;
        const int height = 11;
        // The seed depends on the width alone, so the three colour layouts get the same samples
        // and must lead to the same expected result.
        const auto values = randomValues(static_cast<size_t>(width) * height * (gray ? 1 : 3), 5 + width);
        const RasterImage sharpened =
            sharpenLuminance(makeImage(format, width, height, values), LuminanceSharpening{sharpness, 1.0f});
        // exactSharpened has its taps fixed for radius 1, so the call above must pass 1.0f as
        // well.
        const std::vector<uint8_t> expected = exactSharpened(values, width, height, gray, sharpness);
        std::vector<uint8_t> actual;
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            // A colour result has 4 bytes per pixel whatever the input had; the fourth is skipped
            // here and checked in SharpenFormats.
            for (int c = 0; c < (gray ? 1 : 3); ++c) actual.push_back(sharpened.row(y)[x * (gray ? 1 : 4) + c]);
          }
        }
        EXPECT_EQ(actual, expected);
      }
    }
  }
}

TEST(LuminanceSharpening, ParametersFollowTheStrength) {
  struct Case {
    double strength;
    float sharpness;
  };
  // Sharpness is 0.8 times the strength, so 0.25 gives 0.2, while the radius stays 1 even at
  // strength 0.
  for (const Case& c : {Case{1.0, 0.8f}, Case{0.25, 0.2f}, Case{0.5, 0.4f}, Case{0.0, 0.0f}}) {
    SCOPED_TRACE(c.strength);
    const LuminanceSharpening parameters = luminanceSharpening(c.strength);
    EXPECT_FLOAT_EQ(parameters.sharpness, c.sharpness);
    EXPECT_EQ(parameters.radius, 1.0f);
  }
}

class SharpenFormats : public ::testing::TestWithParam<PixelFormat> {};

TEST_P(SharpenFormats, MatchesTheDefinitionEverywhereIncludingTheEdges) {
  const PixelFormat& format = GetParam();
  const bool gray = format.model == ColorModel::monochrome;
  const int width = 37;
  const int height = 23;
  const int channels = gray ? 1 : 3;
  // Mid-range values keep clear of clamping, so every difference shows.
  const auto values = randomValues(static_cast<size_t>(width) * height * channels, 7, 60, 190);
  const std::vector<uint8_t> profile = {1, 2, 3, 4};
  const RasterImage image = makeImage(format, width, height, values, profile);

  const RasterImage sharpened = sharpenLuminance(image, luminanceSharpening(1.0));
  ASSERT_EQ(sharpened.width(), width);
  ASSERT_EQ(sharpened.height(), height);
  EXPECT_EQ(sharpened.bitsPerComponent(), 8);
  EXPECT_EQ(sharpened.colorModel(), format.model);
  EXPECT_EQ(sharpened.bitsPerPixel(), gray ? 8 : 32);
  // The result drops the padding: 37 pixels take 148 bytes in colour and 37 in gray.
  EXPECT_EQ(sharpened.bytesPerRow(), static_cast<size_t>(width * (gray ? 1 : 4)));
  EXPECT_EQ(sharpened.alphaInfo(), gray ? AlphaInfo::none : AlphaInfo::noneSkipLast);
  EXPECT_EQ(sharpened.iccProfile(), profile);

  // 0.8 and 1.0 are what luminanceSharpening(1.0) yields; if that mapping changes, these arguments
  // have to follow.
  const auto delta = referenceDelta(values, width, height, gray, 0.8, 1.0);
  int changed = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(y) * width + x;
      const uint8_t* out = sharpened.row(y) + x * (gray ? 1 : 4);
      for (int c = 0; c < channels; ++c) {
        const double expected = std::clamp(values[at * channels + c] + delta[at], 0.0, 255.0);
        // Rounding to the nearest value is off by at most 0.5; the other 0.01 leaves room for
        // float against double arithmetic.
        ASSERT_LE(std::abs(out[c] - expected), 0.51) << "x " << x << " y " << y << " c " << c;
        changed += out[c] != values[at * channels + c];
      }
      if (!gray) {
        // The input's unused byte held the 0x5A filler, so 255 shows that the filter writes this
        // byte itself instead of copying it.
        EXPECT_EQ(out[3], 255);
      }
    }
  }
  // Makes sure that the filter did real work: with 37 * 23 = 851 pixels, more than 425 samples
  // must have changed.
  EXPECT_GT(changed, width * height / 2);
}

TEST_P(SharpenFormats, WorkersShareTheRowsWithoutChangingABit) {
  const PixelFormat& format = GetParam();
  const int channels = format.model == ColorModel::monochrome ? 1 : 3;
  // 300 rows: up to four bands of at least 64 rows, band edges at uneven rows.
  const int width = 29;
  const int height = 300;
  const RasterImage image =
      makeImage(format, width, height, randomValues(static_cast<size_t>(width) * height * channels, 11));
  // A single worker gives the reference, so a band that blurred without its neighbours' rows would
  // differ near its edges.
  const RasterImage alone = sharpenLuminance(image, luminanceSharpening(0.9), 1);
  const size_t bytes = alone.bytesPerRow() * static_cast<size_t>(height);
  for (const int workers : {2, 3, 4, 9}) {
    const RasterImage shared = sharpenLuminance(image, luminanceSharpening(0.9), workers);
    // The layouts are compared first because the byte comparison below walks both images with the
    // length taken from `alone`.
    ASSERT_EQ(shared.layout(), alone.layout());
    EXPECT_TRUE(std::equal(shared.row(0), shared.row(0) + bytes, alone.row(0))) << workers << " workers";
  }
}

// The generator turns each format's name into the test's suffix, so those names must be unique and
// free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Layouts, SharpenFormats, ::testing::Values(kRGB, kRGBX, kXRGB, kGray),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LuminanceSharpening, TheSameDifferenceGoesToEveryColour) {
  const int width = 24;
  const int height = 16;
  // The range keeps clear of clamping, which would break the equal differences. Strength 0.5 means
  // sharpness 0.4, so a change stays below 0.4 * 110 = 44 and results lie between 26 and 224.
  const auto values = randomValues(static_cast<size_t>(width) * height * 3, 3, 70, 180);
  const RasterImage sharpened = sharpenLuminance(makeImage(kRGB, width, height, values), luminanceSharpening(0.5));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* out = sharpened.row(y) + x * 4;
      const size_t at = (static_cast<size_t>(y) * width + x) * 3;
      // The bytes are promoted to int before the subtraction, so a darkened sample gives a
      // negative difference and does not wrap.
      const int red = out[0] - values[at];
      // Each colour is rounded on its own, so the differences agree to within one code value.
      EXPECT_LE(std::abs(out[1] - values[at + 1] - red), 1);
      EXPECT_LE(std::abs(out[2] - values[at + 2] - red), 1);
    }
  }
}

TEST(LuminanceSharpening, AnEdgeGetsOvershootAndFlatAreasStay) {
  // Left half dark, right half bright: sharpening darkens the dark side and brightens the bright
  // side next to the edge, and leaves pixels far from it alone.
  const int width = 20;
  const int height = 6;
  std::vector<uint8_t> values;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) values.push_back(x < 10 ? 80 : 160);
  }
  const RasterImage sharpened = sharpenLuminance(makeImage(kGray, width, height, values), luminanceSharpening(1.0));
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = sharpened.row(y);
    // The blur reaches 3 columns, so just columns 7 to 12 can change. At column 9 about 30% of the
    // weight falls on the bright side: the blurred value is near 104, and 80 + 0.8 * (80 - 104)
    // gives about 61.
    EXPECT_LT(row[9], 80);
    EXPECT_GT(row[10], 160);
    EXPECT_EQ(row[0], 80);
    EXPECT_EQ(row[19], 160);
  }
}

TEST(LuminanceSharpening, ClampsAtTheEndsOfTheRange) {
  std::vector<uint8_t> values;
  for (int x = 0; x < 12; ++x) values.push_back(x < 6 ? 2 : 253);
  // Sharpness 8 drives the two middle pixels roughly 600 beyond their values, far outside a byte.
  // With a single row, the vertical taps all fall on that row.
  const RasterImage sharpened = sharpenLuminance(makeImage(kGray, 12, 1, values), LuminanceSharpening{8.0f, 1.0f});
  EXPECT_EQ(sharpened.row(0)[5], 0);
  EXPECT_EQ(sharpened.row(0)[6], 255);
}

TEST(LuminanceSharpening, NothingChangesWithoutDetailOrWithoutSharpness) {
  const auto noisy = randomValues(15 * 9 * 3, 11);
  const std::vector<uint8_t> uniform(15 * 9 * 3, 131);
  struct Case {
    const char* name;
    std::vector<uint8_t> values;
    LuminanceSharpening parameters;
  };
  // The two cases stay unchanged for different reasons: in the uniform picture luma and blur agree
  // apart from float error, which the rounding absorbs, and at strength 0 the difference is
  // multiplied by 0.
  for (const Case& c : {Case{"uniform", uniform, luminanceSharpening(1.0)},
                        Case{"no sharpness", noisy, luminanceSharpening(0.0)}}) {
    SCOPED_TRACE(c.name);
    const RasterImage sharpened = sharpenLuminance(makeImage(kXRGB, 15, 9, c.values), c.parameters);
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 15; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
          EXPECT_EQ(sharpened.row(y)[x * 4 + ch], c.values[(y * 15 + x) * 3 + ch]);
        }
      }
    }
  }
  // A single pixel is its own neighbourhood.
  const RasterImage single = sharpenLuminance(makeImage(kRGB, 1, 1, {10, 200, 30}), luminanceSharpening(1.0));
  // Just the three colour bytes are compared; the pixel's fourth byte is filler.
  EXPECT_EQ(std::vector<uint8_t>(single.row(0), single.row(0) + 3), (std::vector<uint8_t>{10, 200, 30}));
}

TEST(LuminanceSharpening, RefusesWhatItCannotRead) {
  RasterLayout layout;
  layout.width = 4;
  layout.height = 4;
  layout.bitsPerPixel = 32;
  // The sizes are consistent, 4 pixels of 4 bytes in a row and 64 bytes in total, so the refusal
  // must come from the colour model.
  layout.bytesPerRow = 16;
  layout.colorModel = ColorModel::cmyk;
  const RasterImage cmyk(layout, std::make_shared<std::vector<uint8_t>>(64));
  EXPECT_THROW(sharpenLuminance(cmyk, luminanceSharpening(1.0)), std::invalid_argument);
  layout.colorModel = ColorModel::rgb;
  layout.bitsPerComponent = 16;
  layout.bitsPerPixel = 48;
  // Three 16-bit components take 6 bytes, so 4 pixels need 24 bytes a row and 96 in total. Here
  // the sample depth is the reason for refusal, as the colour model is now one the filter accepts.
  layout.bytesPerRow = 24;
  const RasterImage deep(layout, std::make_shared<std::vector<uint8_t>>(96));
  EXPECT_THROW(sharpenLuminance(deep, luminanceSharpening(1.0)), std::invalid_argument);
}

}  // namespace
}  // namespace orbisk
