/*
 * Checks the comparison that decides whether a re-encoded picture still looks like its reference.
 * A fingerprint holds samples of the reference, full-size tiles in a grid followed by one reduced
 * overview; accepts() takes the same samples from a candidate and judges their SSIM and RMSE
 * scores against thresholds. The tests go from the score, through the sample geometry, to the
 * decision, and finally to a candidate delivered in bands, which must get the same answer as the
 * whole one. Noise is seeded, and the tests with tight margins first verify their own premises.
 */
#include "OrbiskCore/perceptual/perceptual_quality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "OrbiskCore/platform/jpeg/jpeg_decoder.h"
#include "support/jpeg_fixtures.h"
#include "support/raster_fixtures.h"

namespace orbisk {
namespace {

using testing::packedImage;

// Decodes with the fixture's decoder and hands its pixels over to a raster image without copying
// them first.
RasterImage decoded(const std::vector<uint8_t>& jpeg) {
  testing::DecodedJPEG d = testing::decodeJPEG(jpeg);
  return packedImage(d.width, d.height, d.components, std::move(d.pixels));
}

// An RGBX buffer of the render() layout, every pixel computed by `value(x, y, channel)`.
template <typename F>
std::vector<uint8_t> buffer(int width, int height, F value) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c)
        pixels[(static_cast<size_t>(y) * width + x) * 4 + c] = static_cast<uint8_t>(value(x, y, c));
  return pixels;
}

std::vector<uint8_t> randomBuffer(int width, int height, unsigned seed) {
  // The output of std::mt19937 for a given seed is fixed by the C++ standard, so these bytes are
  // the same on every platform.
  std::mt19937 engine(seed);
  return buffer(width, height, [&](int, int, int) { return engine() & 0xFF; });
}

// ---- score ----

TEST(PerceptualQualityScore, IdenticalBuffersMatchPerfectly) {
  // The sizes cover one full 8 x 8 window, windows cut off at both edges, a single pixel, and a
  // tile cut short in height. One pixel has no variance, which would divide by zero without the
  // stabilising constants of SSIM.
  for (auto [w, h] : {std::pair{8, 8}, {13, 11}, {1, 1}, {96, 90}}) {
    const std::vector<uint8_t> a = randomBuffer(w, h, 5);
    const PerceptualQuality::Score s = PerceptualQuality::score(a, a, w, h);
    EXPECT_NEAR(s.ssim, 1.0, 1e-12);
    EXPECT_EQ(s.rmse, 0.0);
  }
}

TEST(PerceptualQualityScore, OneCodeValueApartIsRMSEOneOver255) {
  const auto a = buffer(20, 12, [](int, int, int) { return 100; });
  const auto b = buffer(20, 12, [](int, int, int c) { return c == 3 ? 7 : 101; });  // the fourth byte is never read
  const PerceptualQuality::Score s = PerceptualQuality::score(a, b, 20, 12);
  EXPECT_NEAR(s.rmse, 1.0 / 255.0, 1e-12);
  // An error of one code value has to stay within even the photographic limit, or ordinary
  // rounding would reject good candidates.
  EXPECT_LT(s.rmse, PerceptualQuality::thresholds(true).sampleRMSE);
  EXPECT_GT(s.ssim, 0.9999);
  EXPECT_LT(s.ssim, 1.0);
}

TEST(PerceptualQualityScore, IsSymmetric) {
  const std::vector<uint8_t> a = randomBuffer(37, 21, 1);
  const std::vector<uint8_t> b = randomBuffer(37, 21, 2);
  const PerceptualQuality::Score ab = PerceptualQuality::score(a, b, 37, 21);
  const PerceptualQuality::Score ba = PerceptualQuality::score(b, a, 37, 21);
  EXPECT_DOUBLE_EQ(ab.ssim, ba.ssim);
  EXPECT_DOUBLE_EQ(ab.rmse, ba.rmse);
  // Two independent noise images share no structure, so their covariance is near zero in each
  // window and the score stays low.
  EXPECT_LT(ab.ssim, 0.2);
}

TEST(PerceptualQualityScore, EdgeWindowsWeighLikeFullOnes) {
  // 9 x 8: one full 8 x 8 window that matches, and one 1 x 8 window at the right edge of uniform
  // grey 100 against 200.
  const auto a = buffer(9, 8, [](int x, int y, int) { return x == 8 ? 100 : (x * 29 + y * 7) % 256; });
  const auto b = buffer(9, 8, [](int x, int y, int) { return x == 8 ? 200 : (x * 29 + y * 7) % 256; });
  const double c1 = 6.5025;
  // In a uniform window variance and covariance are zero, so only the brightness term remains:
  // about 40,006.5 / 50,006.5 = 0.80.
  const double edge = (2 * 100.0 * 200.0 + c1) / (100.0 * 100.0 + 200.0 * 200.0 + c1);
  const PerceptualQuality::Score s = PerceptualQuality::score(a, b, 9, 8);
  // Each window counts once, whatever its area: (1.0 + 0.80) / 2 = 0.90. Weighting by pixels would
  // give about 0.98, as the edge window holds only 8 of the 72 pixels.
  EXPECT_NEAR(s.ssim, (1.0 + edge) / 2.0, 1e-9);
  // RMSE, in contrast, is taken over samples, not windows: 8 * 3 of the 216 channel values are off
  // by 100, giving about 33.3 code values or 0.131.
  EXPECT_NEAR(s.rmse, std::sqrt(8 * 3 * 100.0 * 100.0 / (9 * 8 * 3)) / 255.0, 1e-12);
}

TEST(PerceptualQualityScore, InvertedStructureScoresNegative) {
  // Both stripe patterns average 125 in each window, so brightness matches, and the covariance is
  // exactly the negative of the variance. That puts the score close to -1 and shows that it is not
  // clipped at zero.
  const auto a = buffer(16, 16, [](int x, int, int) { return x % 2 ? 200 : 50; });
  const auto b = buffer(16, 16, [](int x, int, int) { return x % 2 ? 50 : 200; });
  EXPECT_LT(PerceptualQuality::score(a, b, 16, 16).ssim, -0.9);
}

// ---- fingerprint geometry ----

struct GeometryCase {
  int width;
  int height;
  std::vector<int64_t> xs;
  std::vector<int64_t> ys;
  int tileWidth;
  int tileHeight;
  int overviewWidth;
  int overviewHeight;
};

class FingerprintGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(FingerprintGeometry, TilesInGridOrderThenTheOverview) {
  const GeometryCase& c = GetParam();
  // Gray keeps the large cases cheap; the tiles are cut the same way from any pixel format.
  const RasterImage image = packedImage(c.width, c.height, 1, testing::syntheticPixels(c.width, c.height, 1, 3));
  const PerceptualQuality fingerprint(image, true);
  const auto& samples = fingerprint.samples();
  // One sample for each grid position and one more for the overview. The loops below index into
  // the list, so a wrong count must end the test here.
  ASSERT_EQ(samples.size(), c.xs.size() * c.ys.size() + 1);
  size_t index = 0;
  // Tiles are stored row by row, x running fastest. Scores pair samples by index, so reference and
  // candidate depend on the same order.
  for (int64_t y : c.ys) {
    for (int64_t x : c.xs) {
      const PerceptualQuality::Sample& s = samples[index++];
      EXPECT_EQ(s.rect.x, x);
      EXPECT_EQ(s.rect.y, y);
      EXPECT_EQ(s.rect.width, c.tileWidth);
      EXPECT_EQ(s.rect.height, c.tileHeight);
      EXPECT_EQ(s.width, c.tileWidth);
      EXPECT_EQ(s.height, c.tileHeight);
      EXPECT_FALSE(s.isOverview());
      ASSERT_EQ(s.pixels.size(), static_cast<size_t>(c.tileWidth) * c.tileHeight * 4);
      // Tiles are drawn one to one: a gray picture without a profile comes back as it is.
      const uint8_t* source = image.row(static_cast<int>(y)) + x;
      EXPECT_NEAR(s.pixels[0], source[0], 1);
      EXPECT_EQ(s.pixels[0], s.pixels[1]);
    }
  }
  // The overview comes last; other tests here rely on that by reading samples().back().
  const PerceptualQuality::Sample& overview = samples.back();
  EXPECT_TRUE(overview.isOverview());
  EXPECT_EQ(overview.width, c.overviewWidth);
  EXPECT_EQ(overview.height, c.overviewHeight);
  EXPECT_EQ(overview.pixels.size(), static_cast<size_t>(c.overviewWidth) * c.overviewHeight * 4);
}

// An axis gets a second tile only once two tiles of 96 fit: 191 has one, 192 has two. Large axes
// have five, spread evenly from edge to edge: for 4000 the last starts at 4000 - 96 = 3904, and
// the step is 3904 / 4 = 976. A side shorter than 96 shortens the tile. The overview is scaled so
// that its longer side is at most 384, and it is never enlarged, so 60 x 40 stays as it is.
INSTANTIATE_TEST_SUITE_P(
    PerceptualQuality, FingerprintGeometry,
    ::testing::Values(GeometryCase{60, 40, {0}, {0}, 60, 40, 60, 40},
                      GeometryCase{150, 90, {0}, {0}, 96, 90, 150, 90},
                      GeometryCase{191, 191, {0}, {0}, 96, 96, 191, 191},
                      GeometryCase{192, 100, {0, 96}, {0}, 96, 96, 192, 100},
                      GeometryCase{4000, 3000, {0, 976, 1952, 2928, 3904}, {0, 726, 1452, 2178, 2904}, 96, 96, 384, 288},
                      // 20000 * (384 / 20000) is 383.99999999999994 and truncates to 383
                      GeometryCase{20000, 1000, {0, 4976, 9952, 14928, 19904}, {0, 226, 452, 678, 904}, 96, 96, 383, 19}));

// ---- accepts ----

TEST(PerceptualQualityAccepts, IdenticalPictureIsAcceptedAndAVisiblyWorseOneIsNot) {
  testing::JPEGRecipe recipe;
  recipe.width = 640;
  recipe.height = 480;
  const RasterImage reference = decoded(testing::makeJPEG(recipe));
  // Both sets of thresholds must accept the reference itself and reject quality 15, so the looser
  // photographic set is not loose enough to let obvious damage through.
  for (bool photographic : {true, false}) {
    const PerceptualQuality fingerprint(reference, photographic);
    EXPECT_TRUE(fingerprint.accepts(reference));

    testing::JPEGRecipe poor = recipe;
    poor.quality = 15;
    EXPECT_FALSE(fingerprint.accepts(decoded(testing::makeJPEG(poor))));
  }
}

TEST(PerceptualQualityAccepts, NoSamplesMeansNo) {
  const RasterImage picture = packedImage(8, 8, 1, std::vector<uint8_t>(64, 128));
  // A fingerprint without samples has nothing to compare, and that must not count as a pass.
  EXPECT_FALSE(PerceptualQuality({}, true).accepts(picture));
}

// A smooth 1000 x 1000 picture; tiles lie at 0, 226, 452, 678 and 904 on both axes.
uint8_t smooth(int x, int y, int c) { return static_cast<uint8_t>(60 + x / 10 + y / 20 + 20 * c); }

bool insideATile(int v) {
  for (int start : {0, 226, 452, 678, 904})
    if (v >= start && v < start + 96) return true;
  return false;
}

TEST(PerceptualQualityAccepts, OverviewBelowItsOwnMinimumRejectsWhenEveryTilePasses) {
  // The side has to stay at 1000, because insideATile() lists the tile positions for that size
  // only.
  constexpr int kSide = 1000;
  std::vector<uint8_t> reference(kSide * kSide * 3);
  std::vector<uint8_t> candidate(reference.size());
  std::mt19937 engine(9);
  std::normal_distribution<double> noise(0.0, 2.0);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * kSide + x) * 3 + c;
        // The largest value is 60 + 99 + 49 + 40 = 248, so the reference never wraps around in its
        // 8 bits.
        reference[i] = smooth(x, y, c);
        candidate[i] = reference[i];
      }
    }
  }
  // Blotches of 6 x 6 pixels, each lifted or lowered by a few values, between the tiles only:
  // coarse enough to survive the downscale to the overview.
  for (int by = 0; by < kSide; by += 6) {
    for (int bx = 0; bx < kSide; bx += 6) {
      // One offset is drawn for a whole block and used for all three channels. Noise drawn for
      // each pixel would average out in the reduced overview and leave nothing to detect.
      const int delta = static_cast<int>(std::lround(noise(engine)));
      for (int y = by; y < std::min(by + 6, kSide); ++y)
        for (int x = bx; x < std::min(bx + 6, kSide); ++x) {
          // A pixel belongs to a tile only if both coordinates do, so the strips between tiles in
          // either direction still get blotches.
          if (insideATile(x) && insideATile(y)) continue;
          for (int c = 0; c < 3; ++c) {
            const size_t i = (static_cast<size_t>(y) * kSide + x) * 3 + c;
            candidate[i] = static_cast<uint8_t>(std::clamp(reference[i] + delta, 0, 255));
          }
        }
    }
  }
  const RasterImage referenceImage = packedImage(kSide, kSide, 3, reference);
  const RasterImage candidateImage = packedImage(kSide, kSide, 3, candidate);
  const PerceptualQuality fingerprint(referenceImage, true);
  const PerceptualQuality measured(candidateImage, true);

  // Premises: every tile identical, the overview between the per-sample and the overview minimum.
  const auto& expected = fingerprint.samples();
  const auto& actual = measured.samples();
  // Five by five tiles and the overview.
  ASSERT_EQ(expected.size(), 26u);
  // The bound i + 1 leaves out the last sample, the overview, which is meant to differ.
  for (size_t i = 0; i + 1 < expected.size(); ++i) EXPECT_EQ(expected[i].pixels, actual[i].pixels) << i;
  const PerceptualQuality::Score overview =
      PerceptualQuality::score(expected.back().pixels, actual.back().pixels, 384, 384);
  EXPECT_GE(overview.ssim, 0.92);
  // The overview passes the 0.92 asked of any sample here and fails only the 0.99 asked of an
  // overview. The mean cannot be the reason for rejection: with 25 perfect tiles it is at least
  // 25.92 / 26, about 0.997.
  EXPECT_LT(overview.ssim, 0.99);
  EXPECT_LE(overview.rmse, 0.023);

  EXPECT_FALSE(fingerprint.accepts(candidateImage));
  EXPECT_FALSE(PerceptualQuality(referenceImage, false).accepts(candidateImage));
}

TEST(PerceptualQualityAccepts, PhotographicThresholdsAreLessStrictOnStructure) {
  // Fine texture with added fine noise: tiles lose some SSIM, the overview averages the noise away.
  constexpr int kWidth = 2000, kHeight = 1500;
  constexpr double kNoiseSigma = 3.5;
  std::vector<uint8_t> reference(static_cast<size_t>(kWidth) * kHeight * 3);
  std::vector<uint8_t> candidate(reference.size());
  // The margins checked below are narrow, so a change of seed, noise strength or texture may break
  // the premises instead of the decision under test.
  std::mt19937 engine(4);
  std::normal_distribution<double> noise(0.0, kNoiseSigma);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double texture = 14 * std::sin(x * 0.45) * std::cos(y * 0.38);
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * kWidth + x) * 3 + c;
        const double value = 110 + 30 * c + texture;
        // Values run from 110 - 14 = 96 to 110 + 60 + 14 = 184, so the reference needs no
        // clamping.
        reference[i] = static_cast<uint8_t>(std::lround(value));
        // The noise is drawn anew for each channel of each pixel, which is why it vanishes in the
        // overview. The limits are written as long because std::lround returns long and std::clamp
        // needs one common type.
        candidate[i] = static_cast<uint8_t>(std::clamp(std::lround(value + noise(engine)), 0L, 255L));
      }
    }
  }
  const RasterImage referenceImage = packedImage(kWidth, kHeight, 3, reference);
  const RasterImage candidateImage = packedImage(kWidth, kHeight, 3, candidate);
  const PerceptualQuality photographic(referenceImage, true);

  // Premises: tiles between the two per-sample SSIM minimums or with a mean between the two mean
  // minimums, colour error within both limits, overview clear of its minimum.
  const PerceptualQuality measured(candidateImage, true);
  double sum = 0;
  for (size_t i = 0; i < measured.samples().size(); ++i) {
    const auto& e = photographic.samples()[i];
    // The same fingerprint code samples the candidate, so equal indexes mean equal positions and
    // sizes.
    const PerceptualQuality::Score s = PerceptualQuality::score(e.pixels, measured.samples()[i].pixels, e.width, e.height);
    sum += s.ssim;
    EXPECT_LE(s.rmse, 0.023) << i;
    EXPECT_GE(s.ssim, 0.92) << i;  // every sample passes both per-sample minimums
    if (e.isOverview()) {
      EXPECT_GE(s.ssim, 0.99);
    }
  }
  const double mean = sum / static_cast<double>(measured.samples().size());
  // The mean over all samples, overview included, lies between the photographic minimum of 0.95
  // and the stricter 0.96, and this gap alone separates the two answers below.
  EXPECT_GE(mean, 0.95);
  EXPECT_LT(mean, 0.96);

  EXPECT_TRUE(photographic.accepts(candidateImage));
  EXPECT_FALSE(PerceptualQuality(referenceImage, false).accepts(candidateImage));
}

// ---- a real photo ----

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators read raw bytes without skipping white space, and the empty braces
  // stand for the end of the stream. A file that cannot be opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(PerceptualQualityAccepts, RealPhotoAcceptsAHighQualityReencodeOnly) {
  const std::filesystem::path photo = "/usr/share/backgrounds/mate/nature/Dune.jpg";
  // The photo belongs to the system, not to the test data, so its absence skips the test instead
  // of failing it.
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << photo << " is not installed";
  testing::DecodedJPEG original = testing::decodeJPEG(readFile(photo));
  ASSERT_EQ(original.components, 3);
  const RasterImage reference = packedImage(original.width, original.height, 3, original.pixels);
  const PerceptualQuality fingerprint(reference, true);

  testing::JPEGRecipe recipe;
  recipe.width = original.width;
  recipe.height = original.height;
  recipe.quality = 95;
  // The candidates are encoded from the very pixels behind the fingerprint, so the quality setting
  // accounts for the whole difference.
  EXPECT_TRUE(fingerprint.accepts(decoded(testing::makeJPEG(recipe, original.pixels))));
  recipe.quality = 30;
  EXPECT_FALSE(fingerprint.accepts(decoded(testing::makeJPEG(recipe, original.pixels))));
}

// ---- measuring in bands ----

// A candidate handed over in bands gets accepts()'s answer for the whole candidate, accepted or
// not, whatever the size of the picture, its colours and the thresholds.
TEST(PerceptualQualityBandedMeasure, AnswersAsAcceptsDoesForTheWholeCandidate) {
  struct Case {
    int width, height, components;
    bool photographic;
  };
  // Agreement would prove little if all answers were the same, so both outcomes are counted and
  // checked at the end.
  int accepted = 0, rejected = 0;
  // Small, wide and grayscale pictures vary the number of tiles and whether the overview is
  // reduced; 191 is one pixel short of a second tile across.
  for (const Case& c : {Case{300, 200, 3, true}, Case{60, 40, 3, false}, Case{1000, 150, 3, true},
                        Case{191, 383, 1, true}}) {
    testing::JPEGRecipe recipe;
    recipe.width = c.width;
    recipe.height = c.height;
    recipe.color = c.components == 1 ? testing::JPEGColor::gray : testing::JPEGColor::rgb;
    recipe.quality = 97;
    const RasterImage reference = decoded(testing::makeJPEG(recipe));
    const std::vector<uint8_t> pixels(reference.data().begin(), reference.data().end());
    const PerceptualQuality fingerprint(reference, c.photographic);
    ASSERT_TRUE(fingerprint.measuresBands(c.width, c.height));
    // Bands are only measured for a candidate of exactly the reference's size; one row more is
    // refused.
    EXPECT_FALSE(fingerprint.measuresBands(c.width, c.height + 1));
    for (int quality : {20, 40, 60, 75, 85, 92, 98}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(quality));
      recipe.quality = quality;
      // Even qualities are encoded as progressive and 75 and 85 as baseline, so both kinds of JPEG
      // go through the band decoder.
      recipe.progressive = quality % 2 == 0;
      const std::vector<uint8_t> candidate = testing::makeJPEG(recipe, pixels);
      PerceptualQuality::BandedMeasure measure(fingerprint);
      // Each band is added as it is decoded, with the index of its first row, so the measure
      // receives the rows from top to bottom.
      ASSERT_TRUE(decodeJPEGBands(candidate, {}, int64_t{1} << 28,
                                  [&](const RasterImage& band, int firstRow, int) { measure.add(firstRow, band); }));
      // The reference answer comes from decoding the same bytes as a whole, by way of the
      // fixture's decoder.
      const bool answer = fingerprint.accepts(decoded(candidate));
      EXPECT_EQ(measure.accepted(), answer);
      (answer ? accepted : rejected)++;
    }
  }
  EXPECT_GT(accepted, 3);
  EXPECT_GT(rejected, 3);
}

TEST(PerceptualQualityBandedMeasure, MissingRowsAreNoAndBandsOutOfOrderAreRefused) {
  const RasterImage reference = packedImage(64, 64, 3, std::vector<uint8_t>(64 * 64 * 3, 128));
  const PerceptualQuality fingerprint(reference, true);
  // Only the height changes, so the image below is a view of the first 32 rows in the shared
  // buffer. The picture is one uniform grey, so this view can also serve as the lower half.
  RasterLayout half = reference.layout();
  half.height = 32;
  const RasterImage top(half, reference.buffer());
  PerceptualQuality::BandedMeasure measure(fingerprint);
  measure.add(0, top);
  // With 32 of 64 rows seen there is no basis for a yes, even though everything so far matches.
  EXPECT_FALSE(measure.accepted());
  // Row 32 is due next, so a band starting at row 0 is refused. The refusal leaves the measure
  // intact, which the next two lines show by finishing it.
  EXPECT_THROW(measure.add(0, top), std::invalid_argument);
  measure.add(32, top);
  EXPECT_TRUE(measure.accepted());

  // Built from ready samples, this fingerprint was never given a picture, and it declines to
  // measure bands even for the size the samples came from.
  const PerceptualQuality given(fingerprint.samples(), true);
  EXPECT_FALSE(given.measuresBands(64, 64));
}

}  // namespace
}  // namespace orbisk
