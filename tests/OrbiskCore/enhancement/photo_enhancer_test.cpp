/*
 * Runs PhotoEnhancer on small synthetic pictures and checks both the enhanced pixels and the raw
 * files written from them. A Format describes a pixel layout, makeImage fills a padded picture in
 * it, and packedSamples strips padding and skipped bytes so that results in different layouts can
 * be compared. Expected pixels are not stored: they come from calling SpatialDenoiser and
 * sharpenLuminance directly, so these tests pin the order and strength of the steps, not the
 * filters themselves. The PixelFile tests then cover writing: bytes, bands, cancellation and
 * failures.
 */
#include "OrbiskCore/enhancement/photo_enhancer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "OrbiskCore/enhancement/spatial_denoiser.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::readFile;

// Pixel layout of a test picture. firstSample counts samples, not bytes: makeImage multiplies it
// by the sample size to find where colour starts within a pixel.
struct Format {
  const char* name;
  ColorModel model;
  int bitsPerComponent;
  int bitsPerPixel;
  AlphaInfo alpha;
  int firstSample;
};

const Format kRGBFormat{"rgb", ColorModel::rgb, 8, 24, AlphaInfo::none, 0};
// The skipped byte leads each pixel, so colour starts at sample 1. With the same size and seed
// this picture has the same colour samples as the kRGBFormat one, since the noise is drawn once
// per colour channel.
const Format kXRGBFormat{"xrgb", ColorModel::rgb, 8, 32, AlphaInfo::noneSkipFirst, 1};
const Format kGrayFormat{"gray", ColorModel::monochrome, 8, 8, AlphaInfo::none, 0};
// This layout and the CMYK one serve the refusal tests, apart from the case where nothing is to be
// applied.
const Format kRGB16Format{"rgb16", ColorModel::rgb, 16, 48, AlphaInfo::none, 0};
const Format kCMYKFormat{"cmyk", ColorModel::cmyk, 8, 32, AlphaInfo::none, 0};

// Counts colour channels only: the 32-bit format with a skipped byte still has 3, and only CMYK
// has 4.
int channelsOf(const Format& format) {
  return format.model == ColorModel::monochrome ? 1 : format.model == ColorModel::cmyk ? 4 : 3;
}

// A textured picture in `format`, rows padded by 3 bytes; `samples` receives its colour samples
// packed (1 or 3 per pixel).
RasterImage makeImage(const Format& format, int width, int height, std::vector<uint8_t>* samples = nullptr,
                      unsigned seed = 1) {
  const int pixelBytes = format.bitsPerPixel / 8;
  RasterLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bitsPerComponent = format.bitsPerComponent;
  layout.bitsPerPixel = format.bitsPerPixel;
  // The 3 extra bytes keep rows from being contiguous: 4 RGB pixels take 15 bytes, not 12, so code
  // that steps by width instead of bytesPerRow goes astray from the second row on.
  layout.bytesPerRow = static_cast<size_t>(width * pixelBytes + 3);
  layout.colorModel = format.model;
  layout.alphaInfo = format.alpha;
  // Padding and skipped bytes keep the value 0xEE (238). Samples reach at most 60 + 139 + 25 =
  // 224, so a filler byte that slips into a result cannot pass for a sample.
  auto buffer = std::make_shared<std::vector<uint8_t>>(layout.bytesPerRow * height, 0xEE);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-25, 25);
  const int channels = channelsOf(format);
  const int sampleBytes = format.bitsPerComponent / 8;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The lowest value is 60 + 0 - 25 = 35 and the highest 224, so the clamp never flattens
        // the texture.
        const int value = std::clamp(60 + (x * 97 + y * 31 + c * 40) % 140 + noise(random), 0, 255);
        // A 16-bit sample gets the same value in both bytes, which makes byte order irrelevant.
        for (int b = 0; b < sampleBytes; ++b) {
          (*buffer)[y * layout.bytesPerRow + x * pixelBytes + (format.firstSample + c) * sampleBytes + b] =
              static_cast<uint8_t>(value);
        }
        // Appends without clearing, so the caller has to pass an empty vector.
        if (samples) samples->push_back(static_cast<uint8_t>(value));
      }
    }
  }
  // The profile bytes are arbitrary; the tests only compare them to see that the profile is
  // carried over.
  return RasterImage(layout, std::move(buffer), 0, {9, 8, 7});
}

// Colour samples of an 8-bit gray or RGB picture in the order makeImage reports them. The pixel
// size and the place of the skipped byte are read from the image, so a 24-bit input and its 32-bit
// result can be compared directly.
std::vector<uint8_t> packedSamples(const RasterImage& image) {
  std::vector<uint8_t> samples;
  const bool gray = image.colorModel() == ColorModel::monochrome;
  const int pixelBytes = image.bitsPerPixel() / 8;
  const int first = image.alphaInfo() == AlphaInfo::noneSkipFirst ? 1 : 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      for (int c = 0; c < (gray ? 1 : 3); ++c) samples.push_back(image.row(y)[x * pixelBytes + first + c]);
    }
  }
  return samples;
}

// Comparing buffers shows that the very same pixels come back, not an equal copy. A strength of -1
// counts as none, and so does an automatic maximum of 0.
TEST(PhotoEnhancerApply, NothingToApplyReturnsTheInputItselfWithoutAnyCheck) {
  CancellationToken token;
  // A 16-bit picture would be refused by any enhancement; with none it passes through.
  const RasterImage deep = makeImage(kRGB16Format, 8, 6);
  for (const EnhancementOptions& options :
       {EnhancementOptions(0, 0, false), EnhancementOptions(0, 0, true), EnhancementOptions(-1, 0, true)}) {
    const RasterImage result = PhotoEnhancer::apply(deep, options, token);
    EXPECT_EQ(result.buffer(), deep.buffer());
    EXPECT_EQ(result.layout(), deep.layout());
  }
}

TEST(PhotoEnhancerApply, PicturesOtherThanEightBitRGBOrGrayAreRefused) {
  CancellationToken token;
  for (const Format& format : {kRGB16Format, kCMYKFormat}) {
    SCOPED_TRACE(format.name);
    try {
      PhotoEnhancer::apply(makeImage(format, 8, 6), EnhancementOptions(0, 0.5, false), token);
      FAIL() << "no error";
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error, PhotoProcessingError::unsupported(kEnhanceFormatMessage));
    }
  }
}

TEST(PhotoEnhancerApply, ACancelledTokenStopsAtOnce) {
  CancellationToken token;
  token.cancel();
  EXPECT_THROW(PhotoEnhancer::apply(makeImage(kRGBFormat, 8, 6), EnhancementOptions(0, 0.5, false), token),
               CancellationError);
  // Even with nothing to apply the token is looked at first, so the shortcut that returns the
  // input does not hide a cancellation.
  EXPECT_THROW(PhotoEnhancer::apply(makeImage(kRGBFormat, 8, 6), EnhancementOptions(0, 0, false), token),
               CancellationError);
}

class PhotoEnhancerFormats : public ::testing::TestWithParam<Format> {};

TEST_P(PhotoEnhancerFormats, SharpeningOnlyRendersInTheImagesOwnLayoutFamily) {
  CancellationToken token;
  const Format& format = GetParam();
  const bool gray = format.model == ColorModel::monochrome;
  const RasterImage image = makeImage(format, 45, 37);
  const RasterImage enhanced = PhotoEnhancer::apply(image, EnhancementOptions(0, 0.5, false), token);
  EXPECT_EQ(enhanced.width(), 45);
  EXPECT_EQ(enhanced.height(), 37);
  EXPECT_EQ(enhanced.colorModel(), format.model);
  // RGB comes out with 4 bytes per pixel even from a 24-bit input, while gray stays at 1.
  EXPECT_EQ(enhanced.bitsPerPixel(), gray ? 8 : 32);
  EXPECT_EQ(enhanced.iccProfile(), image.iccProfile());
  // Exactly the luminance sharpening of 0.8 x 0.5 with radius 1.
  const RasterImage expected = sharpenLuminance(image, LuminanceSharpening{0.4f, 1.0f});
  EXPECT_EQ(packedSamples(enhanced), packedSamples(expected));
  // Guards against a sharpening step that changes nothing, which would let the comparison above
  // pass without proving much.
  EXPECT_NE(packedSamples(enhanced), packedSamples(image));
}

// Applies to each TEST_P of the class, including the one that follows.
INSTANTIATE_TEST_SUITE_P(Layouts, PhotoEnhancerFormats, ::testing::Values(kRGBFormat, kXRGBFormat, kGrayFormat),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(PhotoEnhancerFormats, NoiseReductionComesBeforeSharpening) {
  CancellationToken token;
  const Format& format = GetParam();
  const RasterImage image = makeImage(format, 50, 40);
  const RasterImage denoised = SpatialDenoiser::apply(image, 0.5, token);
  // If the denoiser left this picture alone, the checks below could not tell whether noise
  // reduction ran at all.
  ASSERT_NE(packedSamples(denoised), packedSamples(image));

  const RasterImage onlyDenoised = PhotoEnhancer::apply(image, EnhancementOptions(0.5, 0, false), token);
  EXPECT_EQ(packedSamples(onlyDenoised), packedSamples(denoised));
  EXPECT_EQ(onlyDenoised.iccProfile(), image.iccProfile());

  // The expected picture sharpens the denoised one with 0.8 x 0.25 = 0.2. Sharpening first would
  // feed the denoiser other pixels.
  const RasterImage both = PhotoEnhancer::apply(image, EnhancementOptions(0.5, 0.25, false), token);
  EXPECT_EQ(packedSamples(both), packedSamples(sharpenLuminance(denoised, LuminanceSharpening{0.2f, 1.0f})));
  EXPECT_EQ(both.width(), 50);
  EXPECT_EQ(both.height(), 40);
  EXPECT_EQ(both.bitsPerPixel(), format.model == ColorModel::monochrome ? 8 : 32);
}

TEST(PhotoEnhancerApply, AutomaticNoiseReductionUsesTheEstimateOfThisImage) {
  CancellationToken token;
  // Too small for a noise verdict: the automatic strength resolves to 0 and only sharpening runs.
  const RasterImage image = makeImage(kRGBFormat, 40, 30);
  // With the automatic flag set, 1.0 is the maximum strength, not the strength itself. Both sides
  // are under the 64 pixels the estimator needs, so the result matches plain sharpening by 0.8 x
  // 0.5.
  const RasterImage enhanced = PhotoEnhancer::apply(image, EnhancementOptions(1.0, 0.5, true), token);
  EXPECT_EQ(packedSamples(enhanced), packedSamples(sharpenLuminance(image, LuminanceSharpening{0.4f, 1.0f})));
  // With nothing left to apply after resolving, the input itself comes back.
  EXPECT_EQ(PhotoEnhancer::apply(image, EnhancementOptions(1.0, 0, true), token).buffer(), image.buffer());
}

TEST(PhotoEnhancerFiltered, SharpeningParametersFollowTheOption) {
  CancellationToken token;
  const RasterImage image = makeImage(kRGBFormat, 10, 8);
  struct Case {
    double sharpening;
    std::optional<LuminanceSharpening> expected;
  };
  // The amount is 0.8 times the option. An option of 0 gives no parameters at all rather than an
  // amount of 0.
  for (const Case& c : {Case{1.0, LuminanceSharpening{0.8f, 1.0f}}, Case{0.25, LuminanceSharpening{0.2f, 1.0f}},
                        Case{0.0, std::nullopt}}) {
    SCOPED_TRACE(c.sharpening);
    // Sharpening is only described in the recipe, not carried out, which is why the input's own
    // buffer can still be expected below.
    const auto recipe = PhotoEnhancer::filtered(image, EnhancementOptions(0, c.sharpening, false), token);
    EXPECT_EQ(recipe.sharpening, c.expected);
    // Without noise reduction nothing is denoised: the recipe starts from the input itself.
    EXPECT_EQ(recipe.denoised.buffer(), image.buffer());
  }
  EXPECT_THROW(PhotoEnhancer::filtered(makeImage(kCMYKFormat, 4, 4), EnhancementOptions(0, 1, false), token),
               PhotoProcessingError);
}

// GoogleTest builds a new fixture for each test, so file names can be reused and a token cancelled
// in one test does not affect the next.
class PixelFile : public ::testing::Test {
 protected:
  TemporaryFolder folder;
  CancellationToken token;
};

TEST_F(PixelFile, ExactSizeInBothLayoutsWrittenInBandsOf32Rows) {
  struct Case {
    Format format;
    const char* mode;
    size_t bytes;
  };
  // 100 x 70 pixels make 7000 bytes in gray and 21000 in RGB. The 32-bit layout gives 21000 too,
  // because its skipped byte is not written.
  for (const Case& c : {Case{kRGBFormat, "--rgb", 21000}, Case{kXRGBFormat, "--rgb", 21000}, Case{kGrayFormat, "--gray", 7000}}) {
    SCOPED_TRACE(c.format.name);
    std::vector<uint8_t> samples;
    const RasterImage image = makeImage(c.format, 100, 70, &samples);
    std::vector<std::pair<int, int>> bands;
    const fs::path file = folder / (std::string(c.format.name) + ".raw");
    const std::string mode = PhotoEnhancer::detail::writePixels(
        image, file, token, [&](int first, int rows) { bands.emplace_back(first, rows); });
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(fs::file_size(file), c.bytes);
    EXPECT_EQ(readFile(file), samples);
    // 70 rows split into 32 + 32 + 6: the last band is shorter and is reported with its real row
    // count.
    EXPECT_EQ(bands, (std::vector<std::pair<int, int>>{{0, 32}, {32, 32}, {64, 6}}));
  }
}

TEST_F(PixelFile, EnhancedPicturesLoseTheirFourthByte) {
  const RasterImage enhanced = PhotoEnhancer::apply(makeImage(kRGBFormat, 33, 5), EnhancementOptions(0, 1, false), token);
  ASSERT_EQ(enhanced.bitsPerPixel(), 32);
  EXPECT_EQ(PhotoEnhancer::writePixels(enhanced, folder / "p.raw", token), "--rgb");
  EXPECT_EQ(readFile(folder / "p.raw"), packedSamples(enhanced));
}

TEST_F(PixelFile, AnExistingFileIsReplacedWhole) {
  testing::writeFile(folder / "p.raw", std::vector<uint8_t>(100000, 1));
  EXPECT_EQ(PhotoEnhancer::writePixels(makeImage(kGrayFormat, 3, 2), folder / "p.raw", token), "--gray");
  // 3 x 2 gray pixels are 6 bytes; without truncation the old file's tail would keep the size at
  // 100000.
  EXPECT_EQ(fs::file_size(folder / "p.raw"), 6u);
}

TEST_F(PixelFile, CancellingStopsBeforeTheNextBand) {
  const RasterImage image = makeImage(kRGBFormat, 100, 70);
  // The callback cancels during the first band. That band still reaches the file whole, 32 x 100 x
  // 3 = 9600 bytes, and the partial file stays on disk after the throw.
  EXPECT_THROW(PhotoEnhancer::detail::writePixels(image, folder / "p.raw", token,
                                                  [&](int, int) { token.cancel(); }),
               CancellationError);
  EXPECT_EQ(fs::file_size(folder / "p.raw"), 32u * 100 * 3);

  CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_THROW(PhotoEnhancer::writePixels(image, folder / "q.raw", cancelled), CancellationError);
  // The file is created before the token is first checked, so an empty one is left behind.
  // file_size would throw if it did not exist.
  EXPECT_EQ(fs::file_size(folder / "q.raw"), 0u);
}

TEST_F(PixelFile, FailuresNameTheFileOrTheFormat) {
  try {
    PhotoEnhancer::writePixels(makeImage(kRGBFormat, 4, 4), folder / "missing" / "p.raw", token);
    FAIL() << "no error";
  } catch (const fs::filesystem_error& error) {
    // The error carries the path of the file to be written, not that of the folder that does not
    // exist.
    EXPECT_EQ(error.path1(), folder / "missing" / "p.raw");
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_THROW(PhotoEnhancer::writePixels(makeImage(kCMYKFormat, 4, 4), folder / "c.raw", token), PhotoProcessingError);
  EXPECT_THROW(PhotoEnhancer::writePixels(makeImage(kRGB16Format, 4, 4), folder / "d.raw", token), PhotoProcessingError);
  // The format is checked before the file is opened, so a refused picture leaves nothing behind.
  EXPECT_FALSE(fs::exists(folder / "c.raw"));
}

TEST_F(PixelFile, AFullDiskSaysThereIsNoTemporarySpace) {
  // On Linux this device can be opened, but writes to it fail with "no space left", which imitates
  // a full disk without filling one. Elsewhere the test is skipped.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  try {
    PhotoEnhancer::writePixels(makeImage(kRGBFormat, 40, 40), "/dev/full", token);
    FAIL() << "no error";
  } catch (const PhotoProcessingError& error) {
    EXPECT_EQ(error.kind(), PhotoProcessingError::Kind::noTemporarySpace);
  }
}

}  // namespace
}  // namespace orbisk
