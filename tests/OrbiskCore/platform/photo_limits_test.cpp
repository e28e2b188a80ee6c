#include "OrbiskCore/platform/photo_limits.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/jpeg/jpeg_limits.h"
#include "support/hostile_files.h"
#include "support/jpeg_fixtures.h"

namespace orbisk {
namespace {

using Kind = PhotoProcessingError::Kind;

ImageSource sourceOf(std::vector<uint8_t> bytes) {
  auto source = ImageSource::fromBytes(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
  if (!source || source->status() != ImageSourceStatus::complete) throw std::runtime_error("not a complete JPEG");
  return *source;
}

// A small real JPEG of the given kind that declares width × height pixels, its scan made long
// enough for that many (two bits for each block of each component at the least).
ImageSource declared(testing::JPEGColor color, bool subsample420, int width, int height) {
  testing::JPEGRecipe recipe;
  recipe.width = 64;
  recipe.height = 48;
  recipe.color = color;
  recipe.subsample420 = subsample420;
  const size_t components = color == testing::JPEGColor::gray ? 1 : 3;
  const size_t blocks = static_cast<size_t>((width + 7) / 8) * static_cast<size_t>((height + 7) / 8) * components;
  return sourceOf(testing::withLongerLastScan(testing::withDeclaredSize(testing::makeJPEG(recipe), width, height),
                                              blocks * 2 / 8));
}

// The kind of error, or nothing when the photo passes.
std::optional<Kind> refusal(const std::function<void()>& check) {
  try {
    check();
  } catch (const PhotoProcessingError& error) {
    return error.kind();
  }
  return std::nullopt;
}

struct SizeCase {
  const char* name;
  testing::JPEGColor color;
  bool subsample420;
  int width;
  int height;
  std::optional<Kind> lossless;  // jpegtran's coefficients must fit its memory limit
  std::optional<Kind> smart;     // and the picture must be decodable
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class PhotoLimitsSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PhotoLimitsSize, DeclaredSizeIsCheckedAgainstEveryLimit) {
  const SizeCase& c = GetParam();
  const ImageSource source = declared(c.color, c.subsample420, c.width, c.height);
  EXPECT_EQ(refusal([&] { PhotoLimits::check(source, CompressionMode::lossless); }), c.lossless);
  EXPECT_EQ(refusal([&] { PhotoLimits::check(source, CompressionMode::smart); }), c.smart);
  const bool decodable = c.width * int64_t{c.height} <= kMaxDecodedPixels;
  EXPECT_EQ(refusal([&] { PhotoLimits::checkDecodable(source); }), decodable ? std::nullopt : std::optional(Kind::tooLarge));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PhotoLimitsSize,
    ::testing::Values(
        SizeCase{"Camera", testing::JPEGColor::rgb, true, 6000, 4000, std::nullopt, std::nullopt},
        // 2^28 pixels exactly is the most the program decodes; one row more is too many.
        SizeCase{"AtThePixelLimit", testing::JPEGColor::rgb, true, 16384, 16384, std::nullopt, std::nullopt},
        // Lossless mode still transcodes these: Smart says so (unsupported, with its own text).
        SizeCase{"OverThePixelLimit", testing::JPEGColor::rgb, true, 16384, 16385, std::nullopt, Kind::unsupported},
        // 1.2 GB of coefficients: jpegtran still transcodes it; too large to decode for Smart.
        SizeCase{"Colour420At20000", testing::JPEGColor::rgb, true, 20000, 20000, std::nullopt, Kind::unsupported},
        // 2.4 GB of coefficients without chroma subsampling.
        SizeCase{"Colour444At20000", testing::JPEGColor::rgb, false, 20000, 20000, Kind::tooLarge, Kind::tooLarge},
        SizeCase{"Colour420At30000", testing::JPEGColor::rgb, true, 30000, 30000, Kind::tooLarge, Kind::tooLarge},
        // One component: 1.8 GB, within jpegtran's limit.
        SizeCase{"GrayAt30000", testing::JPEGColor::gray, true, 30000, 30000, std::nullopt, Kind::unsupported}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(PhotoLimits, AJPEGTooLargeOnlyForSmartSaysLosslessStillWorks) {
  const ImageSource source = declared(testing::JPEGColor::rgb, true, 20000, 20000);
  try {
    PhotoLimits::check(source, CompressionMode::smart);
    FAIL() << "passed";
  } catch (const PhotoProcessingError& error) {
    EXPECT_EQ(error, PhotoProcessingError::unsupported(kTooLargeForSmartMessage));
    EXPECT_STREQ(error.what(), "This photo is too large for Smart compression. Lossless mode still works.");
  }
}

// A small file declaring a picture its scans cannot hold is broken, not large: every mode and the
// preview refuse it as unreadable, before its declared size is looked at.
TEST(PhotoLimits, ScansTooShortForTheDeclaredPictureAreUnreadable) {
  testing::JPEGRecipe recipe;
  recipe.width = 256;
  recipe.height = 192;
  recipe.quality = 20;
  const std::vector<uint8_t> jpeg = testing::makeJPEG(recipe);
  for (const auto& [width, height] : {std::pair{16384, 16384}, std::pair{2000, 2000}, std::pair{30000, 30000}}) {
    SCOPED_TRACE(::testing::Message() << width << " x " << height);
    const ImageSource source = sourceOf(testing::withDeclaredSize(jpeg, width, height));
    for (const CompressionMode mode : {CompressionMode::smart, CompressionMode::lossless}) {
      EXPECT_EQ(refusal([&] { PhotoLimits::check(source, mode); }), Kind::invalidJPEG);
    }
    EXPECT_EQ(refusal([&] { PhotoLimits::checkDecodable(source); }), Kind::invalidJPEG);
  }
  EXPECT_EQ(refusal([&] { PhotoLimits::check(sourceOf(jpeg), CompressionMode::smart); }), std::nullopt);
}

TEST(PhotoLimits, MoreScansThanAnyDecoderReadsIsUnreadable) {
  const ImageSource atLimit = sourceOf(testing::manyScanJPEG(64, 64, kMaxJPEGScans));
  const ImageSource overLimit = sourceOf(testing::manyScanJPEG(64, 64, kMaxJPEGScans + 1));
  for (const CompressionMode mode : {CompressionMode::smart, CompressionMode::lossless}) {
    EXPECT_EQ(refusal([&] { PhotoLimits::check(atLimit, mode); }), std::nullopt);
    EXPECT_EQ(refusal([&] { PhotoLimits::check(overLimit, mode); }), Kind::invalidJPEG);
  }
  EXPECT_EQ(refusal([&] { PhotoLimits::checkDecodable(atLimit); }), std::nullopt);
  EXPECT_EQ(refusal([&] { PhotoLimits::checkDecodable(overLimit); }), Kind::invalidJPEG);
}

}  // namespace
}  // namespace orbisk
