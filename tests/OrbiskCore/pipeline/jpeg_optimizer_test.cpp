#include "OrbiskCore/pipeline/jpeg_optimizer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "OrbiskCore/enhancement/noise_estimator.h"
#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/noise_estimate.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/pipeline/helper_runner.h"
#include "OrbiskCore/platform/image_source.h"
#include "OrbiskCore/platform/jpeg/jpeg_app_segments.h"
#include "OrbiskCore/platform/jpeg/jpeg_metadata.h"
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"
#include "OrbiskCore/platform/jpeg/tiff_reader.h"
#include "OrbiskCore/platform/md5_digest.h"
#include "support/build_tree.h"
#include "support/child_programs.h"
#include "support/exif_fixtures.h"
#include "support/heic_fixtures.h"
#include "support/hostile_files.h"
#include "support/jpeg_fixtures.h"
#include "support/photo_checks.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::HEICRecipe;
using testing::JPEGColor;
using testing::JPEGMarker;
using testing::JPEGRecipe;
using testing::TemporaryFolder;
using testing::makeHEIC;
using testing::makeJPEG;
using testing::readFile;
using testing::writeFile;
using testing::filesBelow;
using testing::metadataSegments;
using testing::smoothPixels;

// An sRGB profile made by lcms2, cut into two APP2 chunks.
std::vector<JPEGMarker> iccChunks() {
  const std::vector<uint8_t> bytes = testing::sRGBProfileBytes();
  std::vector<JPEGMarker> chunks;
  const size_t half = bytes.size() / 2;
  for (int part = 0; part < 2; ++part) {
    std::vector<uint8_t> payload = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0,
                                    static_cast<uint8_t>(part + 1), 2};
    payload.insert(payload.end(), bytes.begin() + (part ? half : 0), part ? bytes.end() : bytes.begin() + half);
    chunks.push_back({0xE2, payload});
  }
  return chunks;
}

// A high-quality encode of a smooth picture with EXIF, a two-chunk ICC profile and a comment.
std::vector<uint8_t> photoJPEG(int width = 320, int height = 240, int quality = 97) {
  JPEGRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.quality = quality;
  recipe.subsample420 = false;
  recipe.markers = {{0xE1, testing::exifWithOrientation(6)}};
  for (const JPEGMarker& chunk : iccChunks()) recipe.markers.push_back(chunk);
  recipe.markers.push_back({0xFE, {'o', 'r', 'b', 'i', 's', 'k'}});
  return makeJPEG(recipe, smoothPixels(width, height));
}

class JPEGOptimizerTest : public ::testing::Test {
 protected:
  JPEGOptimizer optimizer{CompressionTools::in(kToolsDir)};
  TemporaryFolder folder;
  CancellationToken token;

  InputFile place(const std::string& name, const std::vector<uint8_t>& bytes) {
    writeFile(folder / name, bytes);
    return InputFile{folder / name, name};
  }

  static OptimizationOptions options(CompressionMode compression, OutputMode output = OutputMode::copies,
                                     EnhancementOptions enhancements = {}) {
    return OptimizationOptions{compression, output, std::nullopt, enhancements};
  }
};

TEST_F(JPEGOptimizerTest, SmartCopyIsSmallerSameSizeAndKeepsTheOriginalsMetadata) {
  const auto original = photoJPEG();
  const InputFile input = place("IMG_0001.jpg", original);
  const auto result = optimizer.optimize(input, options(CompressionMode::smart), token);

  EXPECT_EQ(result.status(), ResultStatus::optimized);
  EXPECT_EQ(result.message(), "Smart compression");
  EXPECT_EQ(result.width(), 320);
  EXPECT_EQ(result.height(), 240);
  ASSERT_TRUE(result.output());
  EXPECT_EQ(*result.output(), folder / "Orbisk Optimized" / "IMG_0001.jpg");
  const auto saved = readFile(*result.output());
  EXPECT_EQ(static_cast<int64_t>(saved.size()), result.outputBytes());
  EXPECT_LT(result.outputBytes(), result.originalBytes());
  EXPECT_EQ(readFile(input.path), original);  // copies never touch the original

  const auto decoded = testing::decodeJPEG(saved);
  EXPECT_EQ(decoded.width, 320);
  EXPECT_EQ(decoded.height, 240);
  EXPECT_EQ(metadataSegments(saved), metadataSegments(original));
}

TEST_F(JPEGOptimizerTest, LosslessKeepsDecodedPixelsExactly) {
  JPEGRecipe recipe;  // libjpeg's default Huffman tables leave room for jpegtran
  recipe.width = 200;
  recipe.height = 150;
  recipe.markers = {{0xE1, testing::exifWithOrientation(1)}};
  const auto original = makeJPEG(recipe);
  const InputFile input = place("plain.jpg", original);
  const auto result = optimizer.optimize(input, options(CompressionMode::lossless), token);

  EXPECT_EQ(result.status(), ResultStatus::optimized);
  EXPECT_EQ(result.message(), "Lossless optimization");
  const auto saved = readFile(*result.output());
  EXPECT_LT(saved.size(), original.size());
  EXPECT_EQ(testing::decodeJPEG(saved).pixels, testing::decodeJPEG(original).pixels);
}

TEST_F(JPEGOptimizerTest, ReplaceModeSwapsTheOriginalAfterAnExactBackup) {
  const auto original = photoJPEG();
  const InputFile input = place("IMG_0002.jpg", original);
  const auto result = optimizer.optimize(input, options(CompressionMode::smart, OutputMode::replace), token);

  EXPECT_EQ(result.output(), input.path);
  const auto replaced = readFile(input.path);
  EXPECT_EQ(static_cast<int64_t>(replaced.size()), result.outputBytes());
  EXPECT_LT(replaced.size(), original.size());
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(folder / ".Orbisk Backups")) backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(readFile(backups[0]), original);
}

TEST_F(JPEGOptimizerTest, ExportModeRebuildsTheRelativePath) {
  TemporaryFolder exportFolder;
  const InputFile input{place("trip.jpg", photoJPEG()).path, "Trip/Day 1/trip.jpg"};
  auto settings = options(CompressionMode::lossless, OutputMode::folder);
  settings.exportFolder = exportFolder.path();
  const auto result = optimizer.optimize(input, settings, token);
  EXPECT_EQ(result.output(), exportFolder / "Trip/Day 1/trip.jpg");
  EXPECT_TRUE(fs::exists(exportFolder / "Trip/Day 1/trip.jpg"));
}

TEST_F(JPEGOptimizerTest, NothingSmallerKeepsTheOriginalBytes) {
  // Already optimised by jpegtran at a quality below the search range: nothing beats it.
  JPEGRecipe recipe;
  recipe.width = 160;
  recipe.height = 120;
  recipe.quality = 40;
  recipe.progressive = true;
  const InputFile first = place("small.jpg", makeJPEG(recipe));
  const auto lossless = optimizer.optimize(first, options(CompressionMode::lossless), token);
  const InputFile input = place("tight.jpg", readFile(*lossless.output()));
  const auto original = readFile(input.path);

  for (CompressionMode mode : {CompressionMode::smart, CompressionMode::lossless}) {
    SCOPED_TRACE(std::string(rawValue(mode)));
    const auto result = optimizer.optimize(input, options(mode), token);
    EXPECT_EQ(result.status(), ResultStatus::unchanged);
    EXPECT_EQ(result.message(), mode == CompressionMode::smart ? "Kept original at this quality setting"
                                                               : "No lossless saving available");
    EXPECT_EQ(result.outputBytes(), result.originalBytes());
    EXPECT_EQ(readFile(*result.output()), original);  // copies mode still writes a copy
  }
}

TEST_F(JPEGOptimizerTest, CMYKSkipsTheSearchButCanStillBeTranscoded) {
  JPEGRecipe recipe;
  recipe.color = JPEGColor::cmyk;
  recipe.width = 96;
  recipe.height = 64;
  recipe.writeAdobe = true;
  const auto result = optimizer.optimize(place("print.jpg", makeJPEG(recipe)), options(CompressionMode::smart), token);
  EXPECT_NE(result.message(), "Smart compression");
  EXPECT_TRUE(result.status() == ResultStatus::optimized || result.status() == ResultStatus::unchanged);
}

TEST_F(JPEGOptimizerTest, HEICBecomesAJPEGCopyEvenInReplaceMode) {
  HEICRecipe recipe;
  recipe.width = 256;
  recipe.height = 192;
  const auto heic = makeHEIC(recipe);
  const InputFile input = place("IMG_0003.HEIC", heic);
  const auto result = optimizer.optimize(input, options(CompressionMode::smart, OutputMode::replace), token);
  EXPECT_EQ(result.status(), ResultStatus::converted);
  EXPECT_EQ(result.message(), "Converted to JPEG");
  EXPECT_EQ(result.output(), folder / "Orbisk Optimized" / "IMG_0003.jpg");
  EXPECT_EQ(readFile(input.path), heic);
  const auto decoded = testing::decodeJPEG(readFile(*result.output()));
  EXPECT_EQ(decoded.width, 256);
  EXPECT_EQ(decoded.height, 192);
}

TEST_F(JPEGOptimizerTest, HEICIsConvertedWithoutTheEncoderTool) {
  TemporaryFolder tools;
  fs::copy_file(kToolsDir / "jpegtran", tools / "jpegtran");
  const JPEGOptimizer withoutEncoder(tools / "jpegtran", std::nullopt);
  const auto result = withoutEncoder.optimize(place("a.heic", makeHEIC(HEICRecipe{})), options(CompressionMode::smart),
                                              token);
  EXPECT_EQ(result.status(), ResultStatus::converted);
}

struct RefusalCase {
  const char* name;
  std::function<std::vector<uint8_t>()> bytes;
  CompressionMode mode;
  std::string message;
};

const std::string kInvalid = "This file is not a complete, readable JPEG.";

std::vector<uint8_t> withAppendedImage() {
  auto jpeg = photoJPEG(64, 48);
  const auto extra = photoJPEG(32, 24);
  jpeg.insert(jpeg.end(), extra.begin(), extra.end());  // still ends with FF D9
  return jpeg;
}

std::vector<uint8_t> withAppendedText() {
  auto jpeg = photoJPEG(64, 48);
  const std::string text = "This block is forty bytes of plain text.";
  jpeg.insert(jpeg.end(), text.begin(), text.end());
  return jpeg;
}

// A download cut short and then filled up with zeros: no end-of-image marker after the scan.
std::vector<uint8_t> truncatedThenZeroFilled() {
  auto jpeg = photoJPEG(64, 48);
  const size_t size = jpeg.size();
  jpeg.resize(size * 2 / 3);
  jpeg.resize(size + 4096, 0x00);
  return jpeg;
}

// A JPEG whose frame header claims `width` x `height`; its few bytes of scan data decode to
// nothing, which no check before the decoder notices.
std::vector<uint8_t> claimingSize(int width, int height) {
  JPEGRecipe recipe;
  recipe.width = 16;
  recipe.height = 16;
  auto jpeg = makeJPEG(recipe);
  for (const JPEGSegment& segment : walkJPEG(jpeg).headerSegments) {
    if (segment.marker != 0xC0) continue;
    // After FF C0, the length and the sample precision: height, then width, big-endian.
    jpeg[static_cast<size_t>(segment.range.begin) + 5] = static_cast<uint8_t>(height >> 8);
    jpeg[static_cast<size_t>(segment.range.begin) + 6] = static_cast<uint8_t>(height);
    jpeg[static_cast<size_t>(segment.range.begin) + 7] = static_cast<uint8_t>(width >> 8);
    jpeg[static_cast<size_t>(segment.range.begin) + 8] = static_cast<uint8_t>(width);
    return jpeg;
  }
  throw std::runtime_error("fixture: no frame header");
}

std::vector<uint8_t> withMPF() {
  JPEGRecipe recipe;
  recipe.markers = {{0xE2, {'M', 'P', 'F', 0, 'I', 'I', 42, 0}}};
  return makeJPEG(recipe);
}

std::vector<uint8_t> truncatedJPEG() {
  auto jpeg = photoJPEG(64, 48);
  jpeg.resize(jpeg.size() * 2 / 3);
  return jpeg;
}

std::vector<RefusalCase> refusalCases() {
  return {
      {"png_named_jpg", [] { return std::vector<uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13}; },
       CompressionMode::smart, kInvalid},
      {"tiff_named_jpg", [] { return std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}; },
       CompressionMode::lossless, kInvalid},
      {"empty", [] { return std::vector<uint8_t>{}; }, CompressionMode::smart, kInvalid},
      {"truncated", truncatedJPEG, CompressionMode::smart, kInvalid},
      {"appended_image", withAppendedImage, CompressionMode::smart, kMultiImageMessage},
      {"appended_image_lossless", withAppendedImage, CompressionMode::lossless, kMultiImageMessage},
      {"appended_text", withAppendedText, CompressionMode::smart, kMultiImageMessage},
      {"appended_text_lossless", withAppendedText, CompressionMode::lossless, kMultiImageMessage},
      {"truncated_then_zero_filled", truncatedThenZeroFilled, CompressionMode::lossless, kInvalid},
      // With scan data enough for the picture it declares (4:2:0: 9.4 million blocks of at least
      // two bits); without, it is a broken photo.
      {"too_large_for_smart", [] { return testing::withLongerLastScan(claimingSize(20000, 20000), 2'400'000); },
       CompressionMode::smart, kTooLargeForSmartMessage},
      {"too_short_for_its_size", [] { return claimingSize(20000, 20000); }, CompressionMode::smart, kInvalid},
      {"avif",
       [] {
         HEICRecipe recipe;
         recipe.av1 = true;
         return makeHEIC(recipe);
       },
       CompressionMode::smart, kInvalid},
      {"mpf", withMPF, CompressionMode::lossless, kMultiImageMessage},
      {"heic_lossless", [] { return makeHEIC(HEICRecipe{}); }, CompressionMode::lossless, kHEICNeedsSmartMessage},
      {"burst_lossless",
       [] {
         HEICRecipe recipe;
         recipe.images = 2;
         return makeHEIC(recipe);
       },
       CompressionMode::lossless, kMultiImageMessage},
      {"heic_10_bit",
       [] {
         HEICRecipe recipe;
         recipe.bitDepth = 10;
         return makeHEIC(recipe);
       },
       CompressionMode::smart, kHEICDeepOrTransparentMessage},
      {"heic_alpha",
       [] {
         HEICRecipe recipe;
         recipe.alpha = true;
         return makeHEIC(recipe);
       },
       CompressionMode::smart, kHEICDeepOrTransparentMessage},
      {"heic_gain_map",
       [] { return readFile(fs::path(ORBISK_FIXTURES_DIR) / "apple-gainmap-depth.heic"); },
       CompressionMode::smart, kHEICGainMapMessage},
  };
}

class JPEGOptimizerRefusal : public JPEGOptimizerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(JPEGOptimizerRefusal, RaisesTheExactMessageAndWritesNothing) {
  const RefusalCase& c = GetParam();
  const auto bytes = c.bytes();
  const InputFile input = place("photo.jpg", bytes);
  try {
    optimizer.optimize(input, options(c.mode, OutputMode::replace), token);
    FAIL() << "expected a refusal";
  } catch (const PhotoProcessingError& error) {
    EXPECT_EQ(error.errorDescription(), c.message);
  }
  EXPECT_EQ(filesBelow(folder.path()), std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(readFile(input.path), bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, JPEGOptimizerRefusal, ::testing::ValuesIn(refusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Cameras leave padding or a few stray bytes after the end-of-image marker: the photo is complete
// and is compressed as if they were not there.
struct PaddingCase {
  const char* name;
  std::vector<uint8_t> tail;
};

class JPEGOptimizerPadding : public JPEGOptimizerTest, public ::testing::WithParamInterface<PaddingCase> {};

TEST_P(JPEGOptimizerPadding, IsCompressedInBothModesAndLeftOutOfTheResult) {
  const auto photo = photoJPEG();
  auto padded = photo;
  padded.insert(padded.end(), GetParam().tail.begin(), GetParam().tail.end());
  for (CompressionMode mode : {CompressionMode::smart, CompressionMode::lossless}) {
    SCOPED_TRACE(std::string(rawValue(mode)));
    const std::string suffix = std::string(rawValue(mode)) + ".jpg";
    const auto plain = optimizer.optimize(place("plain-" + suffix, photo), options(mode), token);
    const auto result = optimizer.optimize(place("padded-" + suffix, padded), options(mode), token);
    EXPECT_EQ(result.status(), ResultStatus::optimized);
    EXPECT_EQ(result.message(), plain.message());
    EXPECT_EQ(result.originalBytes(), static_cast<int64_t>(padded.size()));
    // The very bytes the unpadded photo gives: no padding, nothing else different.
    EXPECT_EQ(readFile(*result.output()), readFile(*plain.output()));
  }
}

INSTANTIATE_TEST_SUITE_P(Tails, JPEGOptimizerPadding,
                         ::testing::Values(PaddingCase{"zeros", std::vector<uint8_t>(44758, 0x00)},
                                           PaddingCase{"fillBytes", std::vector<uint8_t>(3000, 0xFF)},
                                           PaddingCase{"sixStrayBytes", {0x4B, 0x9E, 0xFF, 0xFF, 0xFF, 0xFF}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A phone HEIC whose EXIF is larger than one JPEG segment still becomes a JPEG copy that keeps its
// camera, date and orientation, in Smart mode and with enhancements alike.
TEST_F(JPEGOptimizerTest, HEICWithALargeEXIFKeepsItsCameraDateAndOrientation) {
  const auto heicWith = [](size_t slack, size_t thumbnail, size_t makerNote) {
    testing::PhoneEXIFRecipe exif;
    exif.slackBytes = slack;
    exif.thumbnailBytes = thumbnail;
    exif.makerNoteBytes = makerNote;
    HEICRecipe recipe;
    recipe.width = 128;
    recipe.height = 96;
    recipe.orientation = 3;  // a half turn: the stored size is the same either way
    recipe.exif = testing::makePhoneEXIF(exif);
    return makeHEIC(recipe);
  };
  const struct {
    const char* name;
    std::vector<uint8_t> heic;
    EnhancementOptions enhancements;
    std::string message;
  } cases[] = {
      {"paddedSmart", heicWith(192 * 1024, 0, 1200), {}, "Converted to JPEG"},
      {"paddedSharpened", heicWith(192 * 1024, 0, 1200), {0, 0.3, false}, "Sharpening 30%"},
      {"largeThumbnail", heicWith(0, 120000, 1200), {}, "Converted to JPEG"},
      {"nothingFits", heicWith(0, 0, 70000), {}, std::string("Converted to JPEG \u00b7 ") + kEXIFLeftOutNote},
      {"nothingFitsSharpened", heicWith(0, 0, 70000), {0, 0.3, false},
       std::string("Sharpening 30% \u00b7 ") + kEXIFLeftOutNote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InputFile input = place(std::string(c.name) + ".heic", c.heic);
    std::optional<OptimizationResult> converted;
    try {
      converted = optimizer.optimize(input, options(CompressionMode::smart, OutputMode::replace, c.enhancements), token);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    const OptimizationResult& result = *converted;
    EXPECT_EQ(result.message(), c.message);
    EXPECT_EQ(readFile(input.path), c.heic);  // the HEIC itself is never replaced
    const auto saved = readFile(*result.output());
    EXPECT_EQ(testing::decodeJPEG(saved).width, 128);
    const auto exif = testing::readEXIF(testing::exifOfJPEG(saved));
    ASSERT_TRUE(exif) << "a well-formed EXIF block";
    EXPECT_EQ(tiffIFD0Integer(testing::exifOfJPEG(saved), 0x0112), 3u);
    if (c.message.find(kEXIFLeftOutNote) == std::string::npos) {
      EXPECT_EQ(testing::exifText(*exif, "0", 0x010F), "Orbisk");
      EXPECT_EQ(testing::exifText(*exif, "0", 0x0110), "Test Phone 12");
      EXPECT_EQ(testing::exifText(*exif, "exif", 0x9003), "2024:05:06 07:08:09");
    }
  }
}

// A HEIC turned a quarter, as libheif writes it (its ispe holds the upright size), becomes a JPEG
// of the stored pixel grid whose EXIF orientation shows it upright, with enhancements too.
TEST_F(JPEGOptimizerTest, HEICTurnedAQuarterConvertsInItsStoredGrid) {
  for (const int orientation : {5, 6, 7, 8}) {
    for (const EnhancementOptions& enhancements : {EnhancementOptions{}, EnhancementOptions{0, 0.3, false}}) {
      SCOPED_TRACE(::testing::Message() << "orientation " << orientation << (enhancements.isEnabled() ? ", sharpened" : ""));
      HEICRecipe recipe;
      recipe.width = 256;
      recipe.height = 192;
      recipe.orientation = orientation;
      const InputFile input =
          place("turned-" + std::to_string(orientation) + (enhancements.isEnabled() ? "-sharpened" : "") + ".heic",
                makeHEIC(recipe));
      const OptimizationResult result =
          optimizer.optimize(input, options(CompressionMode::smart, OutputMode::copies, enhancements), token);
      EXPECT_EQ(result.width(), 256);
      EXPECT_EQ(result.height(), 192);
      const std::vector<uint8_t> saved = readFile(*result.output());
      const testing::DecodedJPEG decoded = testing::decodeJPEG(saved);
      EXPECT_EQ(decoded.width, 256);
      EXPECT_EQ(decoded.height, 192);
      EXPECT_EQ(tiffIFD0Integer(testing::exifOfJPEG(saved), 0x0112), static_cast<uint32_t>(orientation));
    }
  }
}

// A HEIC whose XMP is larger than one JPEG segment becomes a JPEG carrying it as extended XMP, in
// Smart mode and with enhancements alike.
TEST_F(JPEGOptimizerTest, HEICWithXMPLargerThanASegmentKeepsIt) {
  HEICRecipe recipe;
  recipe.width = 128;
  recipe.height = 96;
  recipe.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description>" +
               std::string(70000, 'x') + "</dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
  const std::vector<uint8_t> heic = makeHEIC(recipe);
  for (const EnhancementOptions& enhancements : {EnhancementOptions{}, EnhancementOptions{0, 0.3, false}}) {
    SCOPED_TRACE(enhancements.isEnabled() ? "sharpened" : "smart");
    const InputFile input = place(enhancements.isEnabled() ? "large-xmp-sharpened.heic" : "large-xmp.heic", heic);
    const OptimizationResult result =
        optimizer.optimize(input, options(CompressionMode::smart, OutputMode::copies, enhancements), token);
    const std::vector<uint8_t> saved = readFile(*result.output());
    // The extension parts, joined in offset order, are the packet's text.
    std::string joined;
    size_t parts = 0;
    for (const JPEGSegment& segment : walkJPEG(saved).headerSegments) {
      const std::string_view payload(reinterpret_cast<const char*>(segment.payload.data()), segment.payload.size());
      if (segment.marker != 0xE1 || payload.rfind(kJPEGExtendedXMPIdentifier, 0) != 0) continue;
      joined += payload.substr(35 + 32 + 8);
      ++parts;
    }
    EXPECT_EQ(parts, 2u);
    EXPECT_EQ(joined, recipe.xmp);
    const std::span<const uint8_t> standard = jpegXMP(walkJPEG(saved).headerSegments);
    const std::string_view text(reinterpret_cast<const char*>(standard.data()), standard.size());
    EXPECT_NE(text.find("HasExtendedXMP=\"" + md5Hex(std::span(reinterpret_cast<const uint8_t*>(joined.data()),
                                                               joined.size())) + "\""),
              std::string_view::npos);
  }
}

// A HEIC whose sequence header libde265 refuses is unreadable, not deep or transparent.
TEST_F(JPEGOptimizerTest, HEICWithABrokenSequenceHeaderIsUnreadable) {
  HEICRecipe recipe;
  recipe.width = 256;
  recipe.height = 192;
  const InputFile input = place("broken.heic", testing::withMisalignedCodedWidth(makeHEIC(recipe)));
  for (const EnhancementOptions& enhancements : {EnhancementOptions{}, EnhancementOptions{0, 0.3, false}}) {
    try {
      optimizer.optimize(input, options(CompressionMode::smart, OutputMode::copies, enhancements), token);
      ADD_FAILURE() << "converted";
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error.errorDescription(), kInvalid);
    }
  }
}

TEST_F(JPEGOptimizerTest, MissingToolsRefuseJPEGs) {
  const InputFile input = place("a.jpg", photoJPEG(64, 48));
  TemporaryFolder tools;
  fs::copy_file(kToolsDir / "jpegtran", tools / "jpegtran");
  const std::string unavailable = PhotoProcessingError::losslessUnavailable().errorDescription();
  struct Case {
    std::optional<fs::path> jpegtran;
    CompressionMode mode;
  };
  for (const Case& c : {Case{std::nullopt, CompressionMode::lossless}, Case{tools / "jpegtran", CompressionMode::smart}}) {
    try {
      JPEGOptimizer(c.jpegtran, std::nullopt).optimize(input, options(c.mode), token);
      ADD_FAILURE() << "expected losslessUnavailable";
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error.errorDescription(), unavailable);
    }
  }
  // Lossless mode needs only jpegtran.
  EXPECT_NO_THROW(JPEGOptimizer(tools / "jpegtran", std::nullopt).optimize(input, options(CompressionMode::lossless), token));
}

TEST_F(JPEGOptimizerTest, AutomaticNoiseWithoutAVerdictStaysOnThePlainPath) {
  // Too small to judge: the estimate has no sigma, so nothing is enhanced and the note explains it.
  JPEGRecipe recipe;
  recipe.width = 40;
  recipe.height = 30;
  const auto result = optimizer.optimize(place("tiny.jpg", makeJPEG(recipe)),
                                         options(CompressionMode::smart, OutputMode::copies, {0.5, 0, true}), token);
  const std::string note = " \u00b7 Auto noise: uncertain \u00b7 skipped";
  ASSERT_GE(result.message().size(), note.size());
  EXPECT_EQ(result.message().substr(result.message().size() - note.size()), note);
}

TEST_F(JPEGOptimizerTest, EnhancementsTakeTheEnhancedPathInSmartModeOnly) {
  const InputFile input = place("a.jpg", photoJPEG(64, 48));
  const auto enhanced =
      optimizer.optimize(input, options(CompressionMode::smart, OutputMode::copies, {0, 0.2, false}), token);
  EXPECT_EQ(enhanced.status(), ResultStatus::enhanced);
  EXPECT_EQ(enhanced.message(), "Sharpening 20%");
  EXPECT_EQ(enhanced.output(), folder / "Orbisk Optimized" / "a.jpg");
  // Lossless mode ignores enhancements.
  const auto lossless =
      optimizer.optimize(input, options(CompressionMode::lossless, OutputMode::copies, {0.3, 0.2, false}), token);
  EXPECT_NE(lossless.status(), ResultStatus::enhanced);
}

TEST_F(JPEGOptimizerTest, TheAutomaticNoteTravelsToTheEnhancedPath) {
  // Too small to judge the noise, so only sharpening is applied, and the note says why.
  JPEGRecipe recipe;
  recipe.width = 40;
  recipe.height = 30;
  const auto result = optimizer.optimize(place("tiny.jpg", makeJPEG(recipe)),
                                         options(CompressionMode::smart, OutputMode::copies, {0.5, 0.2, true}), token);
  EXPECT_EQ(result.status(), ResultStatus::enhanced);
  EXPECT_EQ(result.message(), "Auto noise: uncertain \u00b7 skipped \u00b7 Sharpening 20%");
}

TEST_F(JPEGOptimizerTest, NoiseReductionAndSharpeningAreDescribed) {
  const auto result = optimizer.optimize(place("a.jpg", photoJPEG(96, 64)),
                                         options(CompressionMode::smart, OutputMode::copies, {0.3, 0.2, false}), token);
  EXPECT_EQ(result.status(), ResultStatus::enhanced);
  EXPECT_EQ(result.message(), "Noise reduction 30% \u00b7 Sharpening 20%");
}

TEST_F(JPEGOptimizerTest, MeasuredNoiseWithoutSharpeningIsDescribedByTheNoteAlone) {
  // Grain on a gentle gradient: the estimate has a verdict, so the photo is denoised.
  const int width = 320;
  const int height = 240;
  std::vector<uint8_t> pixels;
  std::mt19937 random(5);
  std::normal_distribution<double> grain(0, 6);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        pixels.push_back(static_cast<uint8_t>(std::clamp(90 + c * 20 + x / 8.0 + grain(random), 0.0, 255.0)));
      }
    }
  }
  JPEGRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.quality = 98;
  recipe.subsample420 = false;
  const auto original = makeJPEG(recipe, pixels);
  const auto decoded = ImageSource::fromBytes(std::make_shared<const std::vector<uint8_t>>(original))->createImage();
  const NoiseEstimate estimate = NoiseEstimator::assess(*decoded, token);
  ASSERT_GT(estimate.appliedStrength(0.4), 0) << estimate.summary(0.4);

  const auto result = optimizer.optimize(place("grain.jpg", original),
                                         options(CompressionMode::smart, OutputMode::copies, {0.4, 0, true}), token);
  EXPECT_EQ(result.status(), ResultStatus::enhanced);
  EXPECT_EQ(result.message(), estimate.summary(0.4));
}

TEST_F(JPEGOptimizerTest, EnhancementsRefuseCMYKWithoutWritingAnything) {
  JPEGRecipe recipe;
  recipe.color = JPEGColor::cmyk;
  const InputFile input = place("cmyk.jpg", makeJPEG(recipe));
  try {
    optimizer.optimize(input, options(CompressionMode::smart, OutputMode::replace, {0, 0.4, false}), token);
    FAIL() << "no error";
  } catch (const PhotoProcessingError& error) {
    EXPECT_EQ(error.errorDescription(), kEnhanceFormatMessage);
  }
  EXPECT_EQ(filesBelow(folder.path()), std::vector<std::string>{"cmyk.jpg"});
}

TEST_F(JPEGOptimizerTest, CancelledTokenStopsBeforeAnythingHappens) {
  const InputFile input = place("a.jpg", photoJPEG(64, 48));
  token.cancel();
  EXPECT_THROW(optimizer.optimize(input, options(CompressionMode::smart), token), CancellationError);
  EXPECT_EQ(filesBelow(folder.path()), std::vector<std::string>{"a.jpg"});
}

TEST_F(JPEGOptimizerTest, UnreadableFileIsAFileError) {
  EXPECT_THROW(optimizer.optimize(InputFile{folder / "missing.jpg", "missing.jpg"}, options(CompressionMode::smart),
                                  token),
               fs::filesystem_error);
}

TEST_F(JPEGOptimizerTest, RealPhotoSmartAndLossless) {
  const fs::path photo = "/usr/share/backgrounds/mate/nature/Garden.jpg";
  if (!fs::exists(photo)) GTEST_SKIP() << "mate-backgrounds is not installed";
  const auto original = readFile(photo);
  const InputFile input = place("Garden.jpg", original);
  for (CompressionMode mode : {CompressionMode::smart, CompressionMode::lossless}) {
    SCOPED_TRACE(std::string(rawValue(mode)));
    const auto result = optimizer.optimize(input, options(mode), token);
    EXPECT_NE(result.status(), ResultStatus::failed);
    EXPECT_LE(result.outputBytes(), result.originalBytes());
    const auto saved = readFile(*result.output());
    const auto decoded = testing::decodeJPEG(saved);
    EXPECT_EQ(decoded.width, result.width());
    EXPECT_EQ(decoded.height, result.height());
    if (mode == CompressionMode::lossless) {
      EXPECT_EQ(decoded.pixels, testing::decodeJPEG(original).pixels);
    }
    EXPECT_EQ(metadataSegments(saved), metadataSegments(original));
  }
}

// Generated photos of the kinds the search meets: colour with EXIF, a two-chunk ICC profile and a
// comment; subsampled progressive of an odd size; gray; a noisy one that settles higher up.
struct SearchPhoto {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<SearchPhoto> searchPhotos() {
  std::vector<SearchPhoto> photos;
  photos.push_back({"ProfileAndEXIF", photoJPEG()});
  JPEGRecipe recipe;
  recipe.width = 257;
  recipe.height = 173;
  recipe.quality = 95;
  recipe.progressive = true;
  recipe.seed = 7;
  photos.push_back({"ProgressiveSubsampledOddSize", makeJPEG(recipe)});
  recipe = JPEGRecipe();
  recipe.width = 200;
  recipe.height = 150;
  recipe.quality = 96;
  recipe.color = JPEGColor::gray;
  photos.push_back({"Gray", makeJPEG(recipe, smoothPixels(200, 150, 1))});
  std::vector<uint8_t> noisy = smoothPixels(240, 180);
  std::mt19937 random(3);
  for (uint8_t& sample : noisy) sample = static_cast<uint8_t>(std::clamp<int>(sample + int(random() % 41) - 20, 0, 255));
  recipe = JPEGRecipe();
  recipe.width = 240;
  recipe.height = 180;
  recipe.quality = 98;
  recipe.subsample420 = false;
  photos.push_back({"Noisy", makeJPEG(recipe, noisy)});
  return photos;
}

// The same photo through the real search with every scheduling: one probe after another, the
// accepted branch beside the deciding probe, and both branches beside it.
TEST_F(JPEGOptimizerTest, SequentialAndSpeculativeSearchesSaveTheSameBytes) {
  int searched = 0;
  for (const SearchPhoto& photo : searchPhotos()) {
    SCOPED_TRACE(photo.name);
    std::vector<uint8_t> firstSaved;
    std::string firstMessage;
    for (int encodes : {1, 2, 3}) {
      const fs::path place = folder / (std::string(photo.name) + std::to_string(encodes));
      fs::create_directories(place);
      writeFile(place / "photo.jpg", photo.bytes);
      const InputFile input{place / "photo.jpg", "photo.jpg"};
      const auto result = optimizer.optimize(input, options(CompressionMode::smart), token, encodes);
      ASSERT_TRUE(result.output());
      const auto saved = readFile(*result.output());
      if (encodes == 1) {
        firstSaved = saved;
        firstMessage = result.message();
        searched += result.message() == "Smart compression" ? 1 : 0;
      } else {
        EXPECT_EQ(result.message(), firstMessage) << encodes << " at once";
        EXPECT_TRUE(saved == firstSaved) << encodes << " at once";
      }
    }
  }
  EXPECT_GE(searched, 3);  // the bytes came out of the search, not the baseline
}

// The encoder tool given the pixels the core decodes makes the bytes it makes from the JPEG, once
// the original's metadata has been put back into both.
TEST_F(JPEGOptimizerTest, EncodingDecodedPixelsGivesTheBytesOfEncodingTheJPEG) {
  const fs::path encoder = kToolsDir / "orbisk-encode";
  for (const SearchPhoto& photo : searchPhotos()) {
    SCOPED_TRACE(photo.name);
    const auto bytes = std::make_shared<const std::vector<uint8_t>>(photo.bytes);
    const auto decoded = ImageSource::fromBytes(bytes)->createImage();
    ASSERT_TRUE(decoded);
    const fs::path pixels = folder / (std::string(photo.name) + ".raw");
    const std::string mode = PhotoEnhancer::writePixels(*decoded, pixels, token);
    for (int quality : {72, 85, 99}) {
      const auto fromJPEG = runEncoder(encoder, *bytes, quality, token).bytes;
      const auto fromPixels =
          runEncoderOnPixels(encoder, pixels, mode, decoded->width(), decoded->height(), quality, token).bytes;
      ASSERT_TRUE(fromJPEG && fromPixels);
      EXPECT_TRUE(JPEGMetadata::transplant(*bytes, *fromJPEG) == JPEGMetadata::transplant(*bytes, *fromPixels))
          << "quality " << quality;
    }
  }
}

// A comment between the scans of a progressive JPEG: the encoder would copy it with the header's
// metadata, so the photo is encoded from the JPEG itself.
std::vector<uint8_t> withCommentBetweenScans(std::vector<uint8_t> jpeg) {
  size_t firstScan = 0;
  for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      if (firstScan == 0) {
        firstScan = i;
        continue;
      }
      const std::vector<uint8_t> comment = {0xFF, 0xFE, 0x00, 0x08, 'o', 'r', 'b', 'i', 's', 'k'};
      jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(i), comment.begin(), comment.end());
      return jpeg;
    }
  }
  ADD_FAILURE() << "no second scan";
  return jpeg;
}

TEST_F(JPEGOptimizerTest, TheEncoderGetsDecodedPixelsOnlyWhereTheyGiveTheSameBytes) {
  // A stand-in that logs how many arguments it got (5: the JPEG, 8: pixels; each time with the two
  // that ask for a baseline copy), then encodes.
  TemporaryFolder tools;
  fs::copy_file(kToolsDir / "jpegtran", tools / "jpegtran");
  const fs::path log = tools / "log";
  testing::writeExecutable(tools / "orbisk-encode",
                           "#!/bin/sh\necho $# >> " + testing::shellWord(log.string()) + "\nexec " +
                               testing::shellWord((kToolsDir / "orbisk-encode").string()) + " \"$@\"\n");
  const JPEGOptimizer logged(CompressionTools::in(tools.path()));
  JPEGRecipe recipe;
  recipe.width = 180;
  recipe.height = 120;
  recipe.quality = 97;
  recipe.progressive = true;
  const std::vector<uint8_t> clean = makeJPEG(recipe);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string arguments;
  };
  for (const Case& c : {Case{"clean", clean, "8"}, Case{"commentBetweenScans", withCommentBetweenScans(clean), "5"}}) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    const fs::path place = folder / c.name;
    fs::create_directories(place);
    writeFile(place / "photo.jpg", c.bytes);
    const InputFile input{place / "photo.jpg", "photo.jpg"};
    const auto viaStandIn = logged.optimize(input, options(CompressionMode::smart), token, 1);
    const auto logText = readFile(log);
    std::istringstream lines(std::string(logText.begin(), logText.end()));
    std::string line;
    int runs = 0;
    while (std::getline(lines, line)) {
      EXPECT_EQ(line, c.arguments);
      ++runs;
    }
    EXPECT_GE(runs, 4);
    const std::vector<uint8_t> saved = readFile(*viaStandIn.output());
    fs::remove_all(place / "Orbisk Optimized");
    // The JPEG form, asked for by the real tool through the optimizer of the test's own: the same bytes.
    const auto direct = optimizer.optimize(input, options(CompressionMode::smart), token, 1);
    EXPECT_TRUE(readFile(*direct.output()) == saved);
  }
}

TEST_F(JPEGOptimizerTest, CancellingWhileProbesRunSideBySideLeavesNoEncoderAndNoWorkFolder) {
  TemporaryFolder tools;
  TemporaryFolder temporary;
  fs::copy_file(kToolsDir / "jpegtran", tools / "jpegtran");
  const fs::path pids = tools / "pids";
  // Each encoder announces itself, then becomes a long sleep under the same process id.
  testing::writeExecutable(tools / "orbisk-encode",
                           "#!/bin/sh\necho $$ >> " + testing::shellWord(pids.string()) + "\nexec sleep 30\n");
  const JPEGOptimizer slow(CompressionTools::in(tools.path()));
  const InputFile input = place("photo.jpg", photoJPEG());

  const char* previous = std::getenv("TMPDIR");
  const std::string saved = previous ? previous : "";
  ::setenv("TMPDIR", temporary.path().c_str(), 1);
  std::vector<pid_t> encoders;
  const auto readPids = [&] {
    encoders.clear();
    if (!fs::exists(pids)) return;
    const auto text = readFile(pids);
    std::istringstream in(std::string(text.begin(), text.end()));
    for (pid_t pid = 0; in >> pid;) encoders.push_back(pid);
  };
  std::thread canceller([&] {
    for (int i = 0; i < 1000; ++i) {
      readPids();
      if (encoders.size() >= 3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    token.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(slow.optimize(input, options(CompressionMode::smart), token, 3), CancellationError);
  const auto took = std::chrono::steady_clock::now() - started;
  canceller.join();
  if (previous) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }

  readPids();
  EXPECT_EQ(encoders.size(), 3u);  // the deciding probe and both of its branches ran at once
  EXPECT_LT(took, std::chrono::seconds(10));
  for (pid_t pid : encoders) {
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1) << "encoder " << pid << " still there";
    EXPECT_EQ(errno, ESRCH);
  }
  EXPECT_EQ(filesBelow(temporary.path()), std::vector<std::string>{});
  EXPECT_EQ(filesBelow(folder.path()), std::vector<std::string>{"photo.jpg"});
}

}  // namespace
}  // namespace orbisk
