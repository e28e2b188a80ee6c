#include "OrbiskCore/enhancement/noise_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "OrbiskCore/model/cancellation.h"
#include "support/raster_fixtures.h"

namespace orbisk {
namespace {

// value(x, y, channel) in code values, rounded and clipped to 0...255.
using PixelFunction = std::function<double(int x, int y, int channel)>;

RasterImage makeImage(int width, int height, int components, const PixelFunction& value) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * components);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        const double v = std::clamp(std::round(value(x, y, c)), 0.0, 255.0);
        pixels[(static_cast<size_t>(y) * width + x) * components + c] = static_cast<uint8_t>(v);
      }
    }
  }
  return testing::packedImage(width, height, components, std::move(pixels));
}

// Independent Gaussian noise, reproducible from its seed.
PixelFunction noisy(double sigma, PixelFunction base, unsigned seed = 7) {
  auto engine = std::make_shared<std::mt19937>(seed);
  return [=](int x, int y, int c) {
    std::normal_distribution<double> noise(0.0, sigma);
    return base(x, y, c) + noise(*engine);
  };
}

PixelFunction flat(double level) {
  return [=](int, int, int) { return level; };
}

NoiseEstimate assess(const RasterImage& image) {
  CancellationToken token;
  return NoiseEstimator::assess(image, token);
}

struct NoiseCase {
  const char* name;
  double sigma;
  bool ramp;
  int components;
};

class KnownNoise : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(KnownNoise, IsMeasuredWithinFifteenPercent) {
  const NoiseCase& c = GetParam();
  // A ramp of 150 code values over the image: every patch holds a gradient of about 10 values.
  const PixelFunction base = c.ramp ? PixelFunction([](int x, int y, int ch) { return 50 + 0.2 * x + 0.09 * y + 5 * ch; })
                                    : flat(128);
  const RasterImage image = makeImage(512, 384, c.components, noisy(c.sigma, base));
  const NoiseEstimate estimate = assess(image);
  EXPECT_EQ(estimate.sampledPatches, 8 * 8);
  EXPECT_EQ(estimate.usablePatches, 64);
  ASSERT_TRUE(estimate.sigma);
  EXPECT_NEAR(*estimate.sigma, c.sigma, 0.15 * c.sigma);
}

INSTANTIATE_TEST_SUITE_P(NoiseEstimator, KnownNoise,
                         ::testing::Values(NoiseCase{"ramp2", 2, true, 3}, NoiseCase{"flat3", 3, false, 3},
                                           NoiseCase{"flat6", 6, false, 3}, NoiseCase{"ramp3", 3, true, 3},
                                           NoiseCase{"ramp5", 5, true, 3}, NoiseCase{"gray3", 3, false, 1},
                                           NoiseCase{"grayRamp4", 4, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NoiseEstimator, UniformGreyMeasuresZeroOnEveryPatch) {
  const NoiseEstimate estimate = assess(makeImage(300, 200, 3, flat(128)));
  EXPECT_EQ(estimate, (NoiseEstimate{0.0, 8 * 6, 8 * 6}));
}

struct RejectedCase {
  const char* name;
  PixelFunction value;
};

class RejectedPatches : public ::testing::TestWithParam<RejectedCase> {};

// Every patch of a 256 x 256 image lies on the 32-pixel grid, so each one sees the same content.
TEST_P(RejectedPatches, AreNotJudged) {
  const NoiseEstimate estimate = assess(makeImage(256, 256, 3, GetParam().value));
  EXPECT_FALSE(estimate.sigma);
  EXPECT_EQ(estimate.sampledPatches, 64);
  EXPECT_EQ(estimate.usablePatches, 0);
}

// Smoothed noise: neighbouring residuals are strongly alike although each patch is flat on average.
PixelFunction correlatedNoise() {
  auto field = std::make_shared<std::vector<double>>(256 * 256);
  std::mt19937 engine(3);
  std::normal_distribution<double> noise(0.0, 8.0);
  std::vector<double> raw(256 * 264);
  for (double& v : raw) v = noise(engine);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      double sum = 0;
      for (int k = 0; k < 8; ++k) sum += raw[static_cast<size_t>(y + k) * 256 + x];
      (*field)[static_cast<size_t>(y) * 256 + x] = sum / 8;  // vertical blur: correlated rows
    }
  }
  return [field](int x, int y, int) { return 128 + (*field)[static_cast<size_t>(y) * 256 + x]; };
}

INSTANTIATE_TEST_SUITE_P(
    NoiseEstimator, RejectedPatches,
    ::testing::Values(
        RejectedCase{"white", flat(255)}, RejectedCase{"black", flat(0)},
        RejectedCase{"nearlyClipped", noisy(1, flat(250))},
        // an edge through the middle of every patch, 50 values high without noise, 10 under mild noise
        RejectedCase{"edge50", [](int x, int, int) { return (x % 32) < 16 ? 100.0 : 150.0; }},
        RejectedCase{"edge10", noisy(1, [](int x, int, int) { return (x % 32) < 16 ? 120.0 : 130.0; })},
        RejectedCase{"checkerboard", noisy(2, [](int x, int y, int) { return ((x / 8 + y / 8) % 2) ? 90.0 : 170.0; })},
        RejectedCase{"correlatedTexture", correlatedNoise()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoiseEstimator, OneRejectedChannelRejectsThePatch) {
  const NoiseEstimate estimate =
      assess(makeImage(256, 256, 3, noisy(3, [](int x, int, int c) { return c == 2 && (x % 32) >= 16 ? 200.0 : 100.0; })));
  EXPECT_FALSE(estimate.sigma);
  EXPECT_EQ(estimate.usablePatches, 0);
}

struct GridCase {
  int width;
  int height;
  int sampled;
};

TEST(NoiseEstimator, GridSizeFollowsTheImage) {
  const GridCase cases[] = {{64, 64, 4}, {100, 64, 6}, {95, 95, 4}, {96, 96, 9}, {256, 100, 24}, {4000, 70, 16}};
  for (const GridCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const NoiseEstimate estimate = assess(makeImage(c.width, c.height, 1, noisy(3, flat(128))));
    EXPECT_EQ(estimate.sampledPatches, c.sampled);
    EXPECT_EQ(estimate.usablePatches, c.sampled);
    EXPECT_TRUE(estimate.sigma);
  }
}

TEST(NoiseEstimator, PatchesAreSpreadFromEdgeToEdge) {
  // 100 x 64: columns at x = 0, 34 and 68, rows at y = 0 and 32. Bright lines in the columns that no
  // patch covers (32, 33, 66, 67) would make any misplaced patch fail the structure test.
  const NoiseEstimate estimate = assess(makeImage(100, 64, 3, noisy(3, [](int x, int, int) {
    return (x == 32 || x == 33 || x == 66 || x == 67) ? 230.0 : 110.0;
  })));
  EXPECT_EQ(estimate.sampledPatches, 6);
  EXPECT_EQ(estimate.usablePatches, 6);
  EXPECT_TRUE(estimate.sigma);
}

TEST(NoiseEstimator, TooSmallOrUnsupportedImagesAreNotJudged) {
  EXPECT_EQ(assess(makeImage(63, 4000, 3, flat(128))), NoiseEstimate{});
  EXPECT_EQ(assess(makeImage(4000, 63, 1, flat(128))), NoiseEstimate{});

  RasterLayout deep;
  deep.width = 128;
  deep.height = 128;
  deep.bitsPerComponent = 16;
  deep.bitsPerPixel = 48;
  deep.bytesPerRow = 128 * 6;
  EXPECT_EQ(assess(RasterImage(deep, std::make_shared<std::vector<uint8_t>>(128 * 128 * 6, 0x40))), NoiseEstimate{});

  RasterLayout cmyk;
  cmyk.width = 128;
  cmyk.height = 128;
  cmyk.bitsPerPixel = 32;
  cmyk.bytesPerRow = 128 * 4;
  cmyk.colorModel = ColorModel::cmyk;
  EXPECT_EQ(assess(RasterImage(cmyk, std::make_shared<std::vector<uint8_t>>(128 * 128 * 4, 0x40))), NoiseEstimate{});
}

// Builds a 256 x 256 image whose 8 x 8 patches are flat with the given noise (by patch index in
// grid order) or, past the list's end, cut by an edge.
RasterImage patchwork(const std::vector<double>& flatSigmas) {
  std::mt19937 engine(11);
  return makeImage(256, 256, 3, [&](int x, int y, int) {
    const size_t patch = static_cast<size_t>(y / 32 * 8 + x / 32);
    if (patch >= flatSigmas.size()) return (x % 32) < 16 ? 60.0 : 190.0;
    std::normal_distribution<double> noise(0.0, flatSigmas[patch]);
    return 128 + noise(engine);
  });
}

TEST(NoiseEstimator, NeedsATenthOfThePatchesFlat) {
  // 64 sampled patches need 7 usable ones.
  const NoiseEstimate six = assess(patchwork(std::vector<double>(6, 3.0)));
  EXPECT_EQ(six, (NoiseEstimate{std::nullopt, 64, 6}));
  const NoiseEstimate seven = assess(patchwork(std::vector<double>(7, 3.0)));
  EXPECT_EQ(seven.usablePatches, 7);
  ASSERT_TRUE(seven.sigma);
  EXPECT_NEAR(*seven.sigma, 3.0, 0.45);
}

TEST(NoiseEstimator, ReportsALowPercentileOfThePatches) {
  // 9 usable patches: index trunc(8 * 0.35) = 2, the third smallest (about 6).
  const NoiseEstimate estimate = assess(patchwork({10, 2, 14, 6, 18, 4, 22, 26, 30}));
  EXPECT_EQ(estimate.usablePatches, 9);
  ASSERT_TRUE(estimate.sigma);
  EXPECT_NEAR(*estimate.sigma, 6.0, 0.9);
}

TEST(NoiseEstimator, CancelledTokenStopsTheAssessment) {
  CancellationToken token;
  token.cancel();
  EXPECT_THROW(NoiseEstimator::assess(makeImage(256, 256, 3, flat(128)), token), CancellationError);
  // An image that is not judged at all never looks at the token.
  EXPECT_EQ(NoiseEstimator::assess(makeImage(32, 32, 3, flat(128)), token), NoiseEstimate{});
}

}  // namespace
}  // namespace orbisk
