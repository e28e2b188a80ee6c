/*
 * Checks the denoiser at three levels: its weight table, the filter on raw bytes, and the
 * image-level apply on a RasterImage. Filtered pictures are compared with referenceDenoise through
 * largestDifference, which tolerates small colour differences but no change in the fourth byte.
 * Direct calls to denoise::denoise choose the kernel and the worker limit, while ob_denoise takes
 * neither. Both return 1 when the picture was filtered, 0 when the arguments were refused and -1
 * when the query stopped the work. Where a test must tell written bytes from untouched ones, the
 * destination starts out filled with 0xAB.
 */
#include "OrbiskCore/enhancement/spatial_denoiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OrbiskCore/enhancement/denoise/nl_means.h"
#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "support/nl_means_reference.h"
#include "support/raster_fixtures.h"

namespace orbisk {
namespace {

using Bytes = std::vector<uint8_t>;

// The filter straight from its definition, one output pixel at a time over the whole image, with
// no tiles, threads or running sums: the yardstick for the real thing.
Bytes referenceDenoise(const Bytes& source, int width, int height, int channels, float h) {
  const std::vector<float> table = testing::nlMeansWeightTable();
  const float h2 = h * h;
  const float widthH2 = 0.81f * h2;
  // Turns a patch distance into a table index in steps of 1/256. With h = 10, distances up to 7500
  // give d2 <= 100 and so index 0, full weight; distance 13650 gives d2 = 182, z = 82 / 81 and
  // index 259. The cap at 4096 keeps large distances inside the table. h must not be zero, or
  // equal patches would divide 0 by 0.
  const auto weightOf = [&](int distance) {
    const float d2 = static_cast<float>(distance) / 75.0f;
    const float z = std::max(d2 - h2, 0.0f) / widthH2;
    return table[static_cast<size_t>(std::min(static_cast<int>(z * 256.0f), 4096))];
  };
  // The final false asks for plain products that are rounded before they are added; the
  // bit-for-bit test passes true for fused adds. Results from this reference are therefore
  // compared with a tolerance of one code value, not for equality.
  return testing::nlMeansReference(source, width, height, channels, weightOf, false);
}

// Largest difference of the filtered colour values; the fourth bytes must match exactly.
int largestDifference(const Bytes& a, const Bytes& b, int channels) {
  EXPECT_EQ(a.size(), b.size());
  int largest = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Both bytes are promoted to int before the subtraction, so 3 - 5 gives -2 and a difference of
    // 2 instead of wrapping round.
    const int difference = std::abs(a[i] - b[i]);
    if (channels == 4 && i % 4 == 3) {
      EXPECT_EQ(a[i], b[i]) << "fourth byte of pixel " << i / 4;
    } else {
      largest = std::max(largest, difference);
    }
  }
  return largest;
}

// The portable kernels come first and are present on every processor; the AVX2 set joins only when
// its getter returns a non-null pointer. The list holds plain pointers and owns none of the
// kernels.
std::vector<const denoise::RowKernels*> availableKernels() {
  std::vector<const denoise::RowKernels*> kernels{&denoise::portableKernels()};
  if (denoise::avx2Kernels() != nullptr) kernels.push_back(denoise::avx2Kernels());
  return kernels;
}

// Entry i stands for exp(-i / 256), so index 256 is exp(-1) and the last index, 4096, is exp(-16),
// about 1.125e-7. Entry 0 must be exactly 1, because patches closer than the noise threshold count
// in full.
TEST(SpatialDenoiserTable, HoldsTheExponentialAtItsResolution) {
  const auto& table = denoise::weightTable();
  EXPECT_EQ(table[0], 1.0f);
  EXPECT_FLOAT_EQ(table[256], std::exp(-1.0f));
  EXPECT_FLOAT_EQ(table[4096], 1.1253517e-07f);
}

// The defaults describe a call that is valid, while expected defaults to 0, a refusal. A rejecting
// case therefore changes one field only, which pins the refusal on that field; an accepted case
// must set expected to 1.
struct ArgumentCase {
  std::string name;
  int width = 8;
  int height = 8;
  int channels = 4;
  float h = 10.0f;
  bool nullSource = false;
  bool nullDestination = false;
  bool sameBuffer = false;
  int32_t expected = 0;
};

class DenoiseArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(DenoiseArguments, RejectsWithoutWritingOrAccepts) {
  const ArgumentCase& c = GetParam();
  // The buffers need a real size even when the case passes zero or a negative one, so they are
  // built with at least one pixel per side. They have four channels whatever the case says, which
  // is enough room for each channel count in the table.
  const int width = std::max(c.width, 1);
  const int height = std::max(c.height, 1);
  Bytes source = testing::noisyPicture(width, height, 4, 10.0);
  Bytes destination(source.size(), 0xAB);
  const uint8_t* in = c.nullSource ? nullptr : source.data();
  uint8_t* out = c.nullDestination ? nullptr : (c.sameBuffer ? source.data() : destination.data());
  // In the same_buffer case the output pointer is the source itself, so a write would not show in
  // destination. This copy lets the test notice it in source.
  const Bytes before = source;
  EXPECT_EQ(ob_denoise(in, out, c.width, c.height, c.channels, nullptr, c.h, nullptr), c.expected);
  if (c.expected == 0) {
    EXPECT_EQ(destination, Bytes(source.size(), 0xAB));
    EXPECT_EQ(source, before);
  }
}

// The nextafter values are the floats directly outside the accepted range of 1 to 64, so the
// limits are pinned exactly, and 1 and 64 themselves must pass. NaN has its own case because it
// compares false with both limits and would slip through a check written as h < 1 or h > 64.
INSTANTIATE_TEST_SUITE_P(
    Table, DenoiseArguments,
    ::testing::Values(ArgumentCase{.name = "null_source", .nullSource = true},
                    ArgumentCase{.name = "null_destination", .nullDestination = true},
                    ArgumentCase{.name = "same_buffer", .sameBuffer = true},
                    ArgumentCase{.name = "width_0", .width = 0}, ArgumentCase{.name = "width_negative", .width = -5},
                    ArgumentCase{.name = "height_0", .height = 0},
                    ArgumentCase{.name = "height_negative", .height = std::numeric_limits<int>::min()},
                    ArgumentCase{.name = "channels_0", .channels = 0},
                    ArgumentCase{.name = "channels_2", .channels = 2},
                    ArgumentCase{.name = "channels_3", .channels = 3}, ArgumentCase{.name = "h_half", .h = 0.5f},
                    ArgumentCase{.name = "h_below_1", .h = std::nextafter(1.0f, 0.0f)},
                    ArgumentCase{.name = "h_65", .h = 65.0f},
                    ArgumentCase{.name = "h_above_64", .h = std::nextafter(64.0f, 100.0f)},
                    ArgumentCase{.name = "h_infinite", .h = std::numeric_limits<float>::infinity()},
                    ArgumentCase{.name = "h_minus_infinite", .h = -std::numeric_limits<float>::infinity()},
                    ArgumentCase{.name = "h_nan", .h = std::numeric_limits<float>::quiet_NaN()},
                    ArgumentCase{.name = "h_1_accepted", .h = 1.0f, .expected = 1},
                    ArgumentCase{.name = "h_64_accepted", .h = 64.0f, .expected = 1},
                    ArgumentCase{.name = "one_channel_accepted", .channels = 1, .expected = 1}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

// A false value in changes only skips the final inequality check; it does not demand that the
// output equal the input.
struct ImageCase {
  std::string name;
  int width;
  int height;
  int channels;
  float h;
  bool changes = true;  // whether the filter visibly changes this noisy picture
};

class DenoiseAgainstReference : public ::testing::TestWithParam<ImageCase> {};

// Tiles read their neighbours' real pixels through the border, so the whole image, seams
// included, matches the tile-free reference; both kernels, all worker counts.
TEST_P(DenoiseAgainstReference, MatchesWithinOneCodeValueEverywhere) {
  const ImageCase& c = GetParam();
  const Bytes source = testing::noisyPicture(c.width, c.height, c.channels, 18.0);
  const Bytes expected = referenceDenoise(source, c.width, c.height, c.channels, c.h);
  for (const denoise::RowKernels* kernels : availableKernels()) {
    SCOPED_TRACE(kernels->name);
    // The fill makes a tile that no worker wrote stand out as a large difference from the
    // reference.
    Bytes destination(source.size(), 0xAB);
    ASSERT_EQ(denoise::denoise(source.data(), destination.data(), c.width, c.height, c.channels, nullptr, c.h,
                               nullptr, *kernels, denoise::kMostWorkers, nullptr),
              1);
    // One code value of slack is needed because the kernels and the reference round at different
    // points. A product rounded before or after the add, or an index truncated to the neighbouring
    // table entry, can tip a final colour to the next integer.
    EXPECT_LE(largestDifference(destination, expected, c.channels), 1);
  }
  Bytes destination(source.size(), 0xAB);
  ASSERT_EQ(ob_denoise(source.data(), destination.data(), c.width, c.height, c.channels, nullptr, c.h, nullptr), 1);
  EXPECT_LE(largestDifference(destination, expected, c.channels), 1);
  if (c.changes) {
    EXPECT_NE(destination, source);
  }
}

// Sizes sit around the 128-pixel tile: 129 leaves a last tile one pixel wide or high, 131 x 9
// gives tiles 128 and 3 wide, and 260 x 130 makes 3 x 2 tiles.
INSTANTIATE_TEST_SUITE_P(Images, DenoiseAgainstReference,
                         ::testing::Values(ImageCase{"one_pixel_colour", 1, 1, 4, 21.5f, false},
                                         ImageCase{"one_pixel_gray", 1, 1, 1, 21.5f, false},
                                         ImageCase{"four_tiles_colour", 129, 129, 4, 21.5f},
                                         ImageCase{"four_tiles_gray", 129, 129, 1, 11.5f},
                                         ImageCase{"narrow_tiles_weak", 131, 9, 4, 1.0f, false},
                                         ImageCase{"tall_strong", 7, 140, 4, 64.0f},
                                         ImageCase{"six_tiles", 260, 130, 4, 13.0f}),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

TEST(SpatialDenoiserFilter, LeavesAOnePixelImageAsItIs) {
  for (int channels : {1, 4}) {
    const Bytes source = channels == 4 ? Bytes{17, 200, 93, 5} : Bytes{141};
    Bytes destination(source.size(), 0);
    ASSERT_EQ(ob_denoise(source.data(), destination.data(), 1, 1, channels, nullptr, 30.0f, nullptr), 1);
    EXPECT_EQ(destination, source);
  }
}

// An average of equal values must come back as that value, whatever the weights. At 140 x 150 the
// picture spans 2 x 2 tiles, so seams are covered too, and level 255 shows whether the division by
// the total weight ever rounds down to 254.
TEST(SpatialDenoiserFilter, LeavesAUniformImageUnchanged) {
  for (int channels : {1, 4}) {
    for (uint8_t level : {uint8_t{0}, uint8_t{77}, uint8_t{255}}) {
      SCOPED_TRACE(::testing::Message() << channels << " channels, level " << int{level});
      const Bytes source(static_cast<size_t>(140) * 150 * channels, level);
      for (const denoise::RowKernels* kernels : availableKernels()) {
        Bytes destination(source.size(), 0xAB);
        ASSERT_EQ(denoise::denoise(source.data(), destination.data(), 140, 150, channels, nullptr, 64.0f, nullptr,
                                   *kernels, denoise::kMostWorkers, nullptr),
                  1);
        EXPECT_EQ(destination, source) << kernels->name;
      }
    }
  }
}

// The cancellation query records every thread that asks it; it never says stop.
struct ThreadRecorder {
  // Workers may ask at the same moment, and std::set does not allow unsynchronised inserts.
  std::mutex mutex;
  std::set<std::thread::id> threads;
  // Static, so that it converts to the plain function pointer the filter takes. The recorder
  // arrives through context, which must point to a ThreadRecorder that outlives the call.
  static int32_t query(void* context) {
    auto* self = static_cast<ThreadRecorder*>(context);
    std::lock_guard lock(self->mutex);
    self->threads.insert(std::this_thread::get_id());
    return 0;
  }
};

// The expected count is the number of 128-pixel tiles, partial ones included, capped by most. For
// example, 300 x 100 has 3 x 1 tiles and gets 3 workers, while 600 x 260 has 5 x 3 = 15 tiles and
// gets 4, or 2 when most is 2.
TEST(SpatialDenoiserFilter, UsesOneWorkerPerTileUpToFour) {
  struct Case {
    int width;
    int height;
    int workers;
    int most = denoise::kMostWorkers;
  };
  for (const Case& c : {Case{1, 1, 1}, Case{128, 128, 1}, Case{129, 128, 2}, Case{128, 129, 2}, Case{300, 100, 3},
                        Case{129, 129, 4}, Case{600, 260, 4}, Case{600, 260, 2, 2}, Case{600, 260, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", at most " << c.most);
    const Bytes source = testing::noisyPicture(c.width, c.height, 1, 5.0);
    Bytes destination(source.size());
    ThreadRecorder recorder;
    denoise::DenoiseReport report;
    ASSERT_EQ(denoise::denoise(source.data(), destination.data(), c.width, c.height, 1, ThreadRecorder::query, 5.0f,
                               &recorder, denoise::bestKernels(), c.most, &report),
              1);
    EXPECT_EQ(report.workers, c.workers);
    // The calling thread has to ask the query itself. The second check is an upper bound because
    // the set holds only threads that asked, and a worker that never asked would not be in it.
    EXPECT_TRUE(recorder.threads.contains(std::this_thread::get_id()));
    EXPECT_LE(static_cast<int>(recorder.threads.size()), c.workers);
  }
}

TEST(SpatialDenoiserCancellation, StopsBeforeAnyWorkWhenAskedAtOnce) {
  const Bytes source = testing::noisyPicture(300, 300, 4, 10.0);
  Bytes destination(source.size(), 0xAB);
  std::atomic<int> calls{0};
  auto stopAtOnce = [](void* context) -> int32_t {
    ++*static_cast<std::atomic<int>*>(context);
    // Any value other than 0 means stop, not just 1.
    return 7;
  };
  denoise::DenoiseReport report;
  EXPECT_EQ(denoise::denoise(source.data(), destination.data(), 300, 300, 4, stopAtOnce, 10.0f, &calls,
                             denoise::bestKernels(), denoise::kMostWorkers, &report),
            -1);
  // A single call shows that the first stop answer is final, and a worker count of 0 shows that it
  // came before any worker was put to work.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(report.workers, 0);
  EXPECT_EQ(destination, Bytes(source.size(), 0xAB));
}

// Stopping part-way leaves whole tiles unwritten, never half-filtered ones.
TEST(SpatialDenoiserCancellation, StopsPartWayLeavingWholeTilesUnwritten) {
  constexpr int kWidth = 520;
  constexpr int kHeight = 260;
  const Bytes source = testing::noisyPicture(kWidth, kHeight, 4, 10.0);
  // The limits stop the run at different depths. With 2, the first two queries answer 0 and the
  // third and all later ones answer 1, so each worker that asks afterwards is told to stop as
  // well.
  for (int stopAfter : {2, 5, 12, 40}) {
    SCOPED_TRACE(::testing::Message() << "stop after " << stopAfter << " queries");
    struct Counter {
      // Atomic because several workers can ask at once; a plain int could lose increments.
      std::atomic<int> calls{0};
      int stopAfter;
    } counter{.stopAfter = stopAfter};
    auto query = [](void* context) -> int32_t {
      auto* c = static_cast<Counter*>(context);
      return ++c->calls > c->stopAfter ? 1 : 0;
    };
    Bytes destination(source.size(), 0xAB);
    ASSERT_EQ(ob_denoise(source.data(), destination.data(), kWidth, kHeight, 4, query, 10.0f, &counter), -1);
    int written = 0;
    // Walks the same 128-pixel grid the filter uses: 520 x 260 makes 5 x 3 tiles, the last column
    // 8 pixels wide and the last row 4 high, which is why the inner loops clamp to the picture.
    for (int ty = 0; ty * 128 < kHeight; ++ty) {
      for (int tx = 0; tx * 128 < kWidth; ++tx) {
        int copied = 0;
        int pixels = 0;
        for (int y = ty * 128; y < std::min(kHeight, ty * 128 + 128); ++y) {
          for (int x = tx * 128; x < std::min(kWidth, tx * 128 + 128); ++x) {
            // The fourth byte is copied unfiltered, so it tells whether a pixel was written.
            // Pixels whose source byte is already 0xAB look the same either way and are left out
            // of both counts.
            const size_t fourth = 4 * (static_cast<size_t>(y) * kWidth + x) + 3;
            copied += destination[fourth] == source[fourth] && source[fourth] != 0xAB ? 1 : 0;
            pixels += source[fourth] != 0xAB ? 1 : 0;
          }
        }
        EXPECT_TRUE(copied == 0 || copied == pixels) << "tile " << tx << ", " << ty;
        written += copied == pixels ? 1 : 0;
      }
    }
    // There are 15 tiles in all, so a cancelled run must leave at least one of them unwritten.
    EXPECT_LT(written, 15);
  }
}

// Images for the image-level operation.
RasterImage makeRaster(int width, int height, int bytesPerPixel, ColorModel model, AlphaInfo alpha,
                       const Bytes& pixels, std::vector<uint8_t> profile = {}) {
  // Rows are packed without padding, so pixels must hold width * bytesPerPixel * height bytes.
  // bitsPerComponent keeps its default here; the 16-bit image further down builds its own layout
  // for that reason.
  RasterLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bitsPerPixel = 8 * bytesPerPixel;
  layout.bytesPerRow = static_cast<size_t>(width) * bytesPerPixel;
  layout.colorModel = model;
  layout.alphaInfo = alpha;
  return RasterImage(layout, std::make_shared<const std::vector<uint8_t>>(pixels), 0, std::move(profile));
}

// R, G, B, G, ... packed as 24-bit pixels from a 4-channel picture.
Bytes withoutFourthByte(const Bytes& rgbx) {
  Bytes rgb;
  for (size_t i = 0; i < rgbx.size(); ++i) {
    // Bytes 3, 7, 11 and so on are dropped: {1, 2, 3, 0, 5, 6, 7, 0} becomes {1, 2, 3, 5, 6, 7}.
    if (i % 4 != 3) rgb.push_back(rgbx[i]);
  }
  return rgb;
}

// Copies bytesPerRow * height bytes from the start of the image data, row padding included if
// there is any. The data must be at least that long.
Bytes pixelsOf(const RasterImage& image) {
  const auto data = image.data();
  return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(image.bytesPerRow() * image.height()));
}

TEST(SpatialDenoiserApply, ReturnsTheImageItselfWithoutStrength) {
  const RasterImage image = makeRaster(9, 9, 3, ColorModel::rgb, AlphaInfo::none, Bytes(9 * 9 * 3, 50));
  CancellationToken token;
  // NaN belongs with the values that mean no filtering, although it would pass unnoticed through a
  // test such as strength <= 0. The input has 24 bits per pixel and a filtered result has 32, so
  // an equal layout also shows that nothing was converted.
  for (double strength : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    const RasterImage result = SpatialDenoiser::apply(image, strength, token);
    EXPECT_EQ(result.buffer(), image.buffer());
    EXPECT_EQ(result.layout(), image.layout());
  }
}

TEST(SpatialDenoiserApply, FiltersColourWithTheStrengthMappedToH) {
  constexpr int kWidth = 70;
  constexpr int kHeight = 40;
  Bytes rgbx = testing::noisyPicture(kWidth, kHeight, 4, 15.0);
  for (size_t i = 3; i < rgbx.size(); i += 4) rgbx[i] = 0;  // the skipped byte drawing leaves
  const std::vector<uint8_t> profile{1, 2, 3, 4};
  const RasterImage image =
      makeRaster(kWidth, kHeight, 3, ColorModel::rgb, AlphaInfo::none, withoutFourthByte(rgbx), profile);
  CancellationToken token;

  const RasterImage half = SpatialDenoiser::apply(image, 0.5, token);
  EXPECT_EQ(half.width(), kWidth);
  EXPECT_EQ(half.height(), kHeight);
  EXPECT_EQ(half.bitsPerPixel(), 32);
  EXPECT_EQ(half.bytesPerRow(), static_cast<size_t>(kWidth) * 4);
  EXPECT_EQ(half.colorModel(), ColorModel::rgb);
  EXPECT_EQ(half.alphaInfo(), AlphaInfo::noneSkipLast);
  EXPECT_EQ(half.iccProfile(), profile);
  // The strengths tested in these suites fit h = 1.5 + 20 * strength: 0.3 gives 7.5, 0.5 gives
  // 11.5 and 1.0 gives 21.5.
  EXPECT_LE(largestDifference(pixelsOf(half), referenceDenoise(rgbx, kWidth, kHeight, 4, 11.5f), 4), 1);

  // Strengths above 1 act as 1: h = 21.5 both times.
  const Bytes full = pixelsOf(SpatialDenoiser::apply(image, 1.0, token));
  EXPECT_EQ(pixelsOf(SpatialDenoiser::apply(image, 3.0, token)), full);
  EXPECT_LE(largestDifference(full, referenceDenoise(rgbx, kWidth, kHeight, 4, 21.5f), 4), 1);
}

// Gray must stay at one byte per pixel instead of being widened to four as colour is.
TEST(SpatialDenoiserApply, FiltersGrayAsOneBytePerPixel) {
  const Bytes gray = testing::noisyPicture(33, 20, 1, 12.0);
  const RasterImage image = makeRaster(33, 20, 1, ColorModel::monochrome, AlphaInfo::none, gray);
  CancellationToken token;
  const RasterImage result = SpatialDenoiser::apply(image, 0.3, token);
  EXPECT_EQ(result.bitsPerPixel(), 8);
  EXPECT_EQ(result.colorModel(), ColorModel::monochrome);
  EXPECT_EQ(result.alphaInfo(), AlphaInfo::none);
  EXPECT_LE(largestDifference(pixelsOf(result), referenceDenoise(gray, 33, 20, 1, 7.5f), 1), 1);
}

TEST(SpatialDenoiserApply, DrawsSkippedAndAlphaBytesOverBlack) {
  // One opaque-layout pixel per row of the table: the filter leaves a uniform image alone, so the
  // output shows what was drawn.
  struct Case {
    AlphaInfo alpha;
    Bytes pixel;
    Bytes drawn;
  };
  CancellationToken token;
  // Colour that is already premultiplied gains nothing over black and is kept as it is. Straight
  // alpha is multiplied in: alpha 51 is 51 / 255 = 0.2, so 100, 200, 255 become 20, 40, 51. The
  // alpha or skipped byte ends up as 0 in the fourth place, wherever it stood before.
  for (const Case& c : {Case{AlphaInfo::noneSkipLast, {10, 20, 30, 99}, {10, 20, 30, 0}},
                        Case{AlphaInfo::noneSkipFirst, {99, 10, 20, 30}, {10, 20, 30, 0}},
                        Case{AlphaInfo::premultipliedLast, {10, 20, 30, 128}, {10, 20, 30, 0}},
                        Case{AlphaInfo::first, {51, 100, 200, 255}, {20, 40, 51, 0}}}) {
    Bytes pixels;
    for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), c.pixel.begin(), c.pixel.end());
    const RasterImage image = makeRaster(2, 2, 4, ColorModel::rgb, c.alpha, pixels);
    const Bytes result = pixelsOf(SpatialDenoiser::apply(image, 1.0, token));
    EXPECT_EQ(Bytes(result.begin(), result.begin() + 4), c.drawn) << static_cast<int>(c.alpha);
  }
}

TEST(SpatialDenoiserApply, RefusesWhatItCannotFilter) {
  CancellationToken token;
  const RasterImage cmyk = makeRaster(4, 4, 4, ColorModel::cmyk, AlphaInfo::none, Bytes(64, 9));
  const RasterImage other = makeRaster(4, 4, 3, ColorModel::other, AlphaInfo::none, Bytes(48, 9));
  RasterLayout deep;
  deep.width = 4;
  deep.height = 4;
  deep.bitsPerComponent = 16;
  deep.bitsPerPixel = 48;
  deep.bytesPerRow = 4 * 6;
  // The parentheses matter: this makes 96 bytes of value 9, which is 4 rows of 4 pixels at 6 bytes
  // each.
  const RasterImage sixteenBit(deep, std::make_shared<const std::vector<uint8_t>>(96, 9));
  for (const RasterImage* image : {&cmyk, &other, &sixteenBit}) {
    try {
      SpatialDenoiser::apply(*image, 1.0, token);
      // Reached only if apply returns normally; without it an accepted image would let the test
      // pass.
      ADD_FAILURE() << "accepted";
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error.kind(), PhotoProcessingError::Kind::encoding);
    }
  }
}

TEST(SpatialDenoiserApply, FailsWithCancellationWhenTheTokenIsCancelled) {
  const RasterImage small = makeRaster(8, 8, 1, ColorModel::monochrome, AlphaInfo::none, Bytes(64, 3));
  CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_THROW(SpatialDenoiser::apply(small, 1.0, cancelled), CancellationError);
  // Zero strength still honours a cancelled token first.
  EXPECT_THROW(SpatialDenoiser::apply(small, 0.0, cancelled), CancellationError);

  // Cancelled while it runs: whenever the flag goes up before the call returns, the caller gets
  // the cancellation error, never an image.
  const RasterImage large =
      makeRaster(640, 640, 1, ColorModel::monochrome, AlphaInfo::none, testing::noisyPicture(640, 640, 1, 10.0));
  CancellationToken token;
  // The thread holds token by reference and must be joined on both paths, since destroying a
  // std::thread that is still joinable ends the program.
  std::thread canceller([&] { token.cancel(); });
  EXPECT_THROW(
      {
        try {
          SpatialDenoiser::apply(large, 1.0, token);
        } catch (...) {
          canceller.join();
          // Rethrown after the join so that EXPECT_THROW still sees the original exception type.
          throw;
        }
        canceller.join();
      },
      CancellationError);
}

}  // namespace
}  // namespace orbisk
