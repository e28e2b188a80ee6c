/*
 * Builds small JPEG and HEIC files in memory, damages or edits some of them, and checks what
 * ImageSource reports and decodes. A test usually goes from a recipe to bytes, through openOrFail,
 * to a check against the recipe's own pixels, a second reading of the bytes or libheif's decode.
 * Pixel comparisons go through packed and meanAbsoluteDifference, since lossy coding rules out
 * exact equality with the input picture. The editing helpers change boxes or segments and leave
 * the coded picture alone, so a test can vary one fact at a time. The tests share no mutable state
 * and can run in any order.
 */
#include "OrbiskCore/platform/image_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <lcms2.h>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/drawing.h"
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"
#include "support/heic_fixtures.h"
#include "support/photo_checks.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

using testing::DecodedHEIC;
using testing::HEICRecipe;
using testing::JPEGColor;
using testing::JPEGMarker;
using testing::JPEGRecipe;

// The bytes move into a shared, immutable vector, the form fromBytes takes. The result stays
// optional, so tests of unusable input can look at the missing source themselves.
std::optional<ImageSource> open(std::vector<uint8_t> bytes) {
  return ImageSource::fromBytes(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
}

// For tests that need a source to go on. It throws because ASSERT macros work only in functions
// returning void; GoogleTest reports the exception as a failure of the running test.
ImageSource openOrFail(std::vector<uint8_t> bytes) {
  std::optional<ImageSource> source = open(std::move(bytes));
  if (!source) throw std::runtime_error("no image source");
  return *source;
}

// A plain literal turns into a view that ends at its first NUL. Text with a NUL inside has to come
// as a string_view with an explicit length, as the ICC and XMP headers below do.
std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// A file that is nothing but an ftyp box: the major brand, four zero bytes of minor version, then
// the compatible brands. Brands must be four characters each, as nothing here pads them. With no
// meta box following, the brands are all that the type can be judged by.
std::vector<uint8_t> ftyp(const std::string& major, const std::vector<std::string>& compatible) {
  std::vector<uint8_t> payload(major.begin(), major.end());
  testing::appendBE(payload, 0, 4);
  for (const std::string& brand : compatible) payload.insert(payload.end(), brand.begin(), brand.end());
  return testing::makeBox("ftyp", payload);
}

// ---- type ----

// `heif` with every item of type `from` declared as of type `to` (the coded data stays).
std::vector<uint8_t> withItemTypes(const std::vector<uint8_t>& heif, const std::string& from, const std::string& to) {
  // The edit works on the parsed box tree, so just the declared type changes while the item keeps
  // its ID, location and properties.
  return testing::editMeta(heif, [&](testing::BoxNode& meta) {
    testing::BoxNode* iinf = meta.child("iinf");
    if (!iinf) throw std::runtime_error("fixture: no iinf");
    for (testing::BoxNode& infe : iinf->children) {
      // infe version 2 or 3: version and flags, item ID, protection index, then the item type.
      const size_t type = infe.head[0] == 2 ? 8 : 10;
      // Version 2 has 4 + 2 + 2 = 8 bytes before the type; the wider item ID of version 3 makes
      // that 4 + 4 + 2 = 10. The size test covers four bytes from there, so both `from` and `to`
      // must be exactly four characters.
      if (infe.type == "infe" && infe.head.size() >= type + 4 &&
          std::equal(from.begin(), from.end(), infe.head.begin() + static_cast<std::ptrdiff_t>(type))) {
        std::copy(to.begin(), to.end(), infe.head.begin() + static_cast<std::ptrdiff_t>(type));
      }
    }
  });
}

// `make` is a plain function pointer, so the lambdas in the table can capture nothing. In return
// the bytes are built when a test runs, not while the table is initialised. `name` becomes part of
// the test's name and must be unique, with letters and digits only.
struct TypeCase {
  const char* name;
  std::vector<uint8_t> (*make)();
  ImageType type;
};

// The ftyp cases settle the type by brands alone. The relabelled HEICs keep their brands and
// change the item type, so a reader that trusted brands alone would fail them.
const TypeCase kTypeCases[] = {
    {"jpeg", [] { return testing::makeJPEG({}); }, ImageType::jpeg},
    {"heic", [] { return testing::makeHEIC({}); }, ImageType::heic},
    {"heixCompatible", [] { return ftyp("mif1", {"mif1", "heix"}); }, ImageType::heic},
    {"hevcSequence", [] { return ftyp("msf1", {"hevc"}); }, ImageType::heic},
    {"heifMif1Only", [] { return ftyp("mif1", {"mif1", "miaf"}); }, ImageType::heif},
    // Only HEVC-coded pictures are HEIC or HEIF: an AVIF or a JPEG wrapped in HEIF is neither.
    {"avifBrand", [] { return ftyp("avif", {"mif1", "miaf"}); }, ImageType::unknown},
    {"avifEncoded",
     [] {
       HEICRecipe recipe;
       recipe.av1 = true;
       return testing::makeHEIC(recipe);
     },
     ImageType::unknown},
    {"jpegCodedHEIC", [] { return withItemTypes(testing::makeHEIC({}), "hvc1", "jpeg"); }, ImageType::unknown},
    {"av1CodedWithoutAVIFBrand", [] { return withItemTypes(testing::makeHEIC({}), "hvc1", "av01"); },
     ImageType::unknown},
    {"mp4", [] { return ftyp("isom", {"isom", "mp41"}); }, ImageType::unknown},
    {"png", [] { return bytesOf("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"); }, ImageType::unknown},
    {"tiff", [] { return bytesOf(std::string_view("II*\0\x08\0\0\0", 8)); }, ImageType::unknown},
    {"webp", [] { return bytesOf("RIFF\x10\0\0\0WEBPVP8 "); }, ImageType::unknown},
    {"twoJPEGBytes", [] { return std::vector<uint8_t>{0xFF, 0xD8}; }, ImageType::unknown},
    {"random", [] {
       // The fixed seed makes the same 4096 bytes on every run, so a failure can be repeated.
       std::mt19937 random(7);
       std::vector<uint8_t> bytes(4096);
       for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
       return bytes;
     }, ImageType::unknown},
};

// Holds no state; it exists to give the parameterised tests a suite that carries a TypeCase.
class ImageSourceType : public ::testing::TestWithParam<TypeCase> {};

// What summarize() reads from bytes it does not keep is what a source opened over them answers.
void expectSummaryMatches(const std::vector<uint8_t>& bytes) {
  // The full source is the reference, so the bytes must be ones that open; otherwise openOrFail
  // throws before anything is compared.
  const ImageSource source = openOrFail(bytes);
  const std::optional<ImageSource::Summary> summary = ImageSource::summarize(bytes);
  // A failed ASSERT leaves this helper but not the test that called it, which goes on with its
  // next line.
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->type, source.type());
  EXPECT_EQ(summary->status, source.status());
  // Presence must agree first: the branch below dereferences the properties of both sides after
  // testing just the summary's.
  ASSERT_EQ(summary->properties.has_value(), source.properties().has_value());
  if (summary->properties) {
    EXPECT_EQ(summary->properties->pixelWidth, source.properties()->pixelWidth);
    EXPECT_EQ(summary->properties->pixelHeight, source.properties()->pixelHeight);
    EXPECT_EQ(summary->properties->orientation, source.properties()->orientation);
  }
}

// An unrecognised type still gives a source. The refusal shows in its status and in createImage
// returning nothing, not in a failure to open.
TEST_P(ImageSourceType, IsFoundFromTheContent) {
  const std::vector<uint8_t> bytes = GetParam().make();
  const ImageSource source = openOrFail(bytes);
  EXPECT_EQ(source.type(), GetParam().type);
  if (GetParam().type == ImageType::unknown) {
    EXPECT_EQ(source.status(), ImageSourceStatus::unknownType);
    EXPECT_FALSE(source.createImage());
  }
  // Runs for the unknown types too, so summarize has to answer for those and not return nothing.
  expectSummaryMatches(bytes);
}

// The generator replaces GoogleTest's numeric suffixes with the case names, so a failure names its
// row in the table.
INSTANTIATE_TEST_SUITE_P(Table, ImageSourceType, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers an empty vector, a null pointer and an empty span of bytes to summarize. Each gives an
// empty optional and no exception.
TEST(ImageSource, ZeroBytesGiveNoSource) {
  EXPECT_FALSE(open({}));
  EXPECT_FALSE(ImageSource::fromBytes(nullptr));
  EXPECT_FALSE(ImageSource::summarize({}));
}

// JPEG bytes are written under a .heic name: the type must come out as jpeg, and the bytes must
// match what was written.
TEST(ImageSource, FromFileReadsTheWholeFileAndIgnoresTheName) {
  testing::TemporaryFolder folder;
  const std::vector<uint8_t> jpeg = testing::makeJPEG({});
  testing::writeFile(folder / "photo.heic", jpeg);
  const std::optional<ImageSource> source = ImageSource::fromFile(folder / "photo.heic");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->type(), ImageType::jpeg);
  EXPECT_EQ(source->bytes(), jpeg);
  // Read errors are raised (FileReader's), not folded into "no source".
  EXPECT_THROW(ImageSource::fromFile(folder / "missing.jpg"), std::filesystem::filesystem_error);
  // A folder exists but cannot be read as a file, and that raises a different exception from the
  // missing file above.
  EXPECT_THROW(ImageSource::fromFile(folder.path()), PhotoProcessingError);
}

// ---- JPEG status, count, properties ----

TEST(ImageSourceJPEG, StatusIsCompleteOnlyForAWholeFile) {
  // A progressive file spreads its picture over several scans, so a cut can leave whole scans
  // before it and must still count as incomplete.
  for (bool progressive : {false, true}) {
    JPEGRecipe recipe;
    recipe.width = 96;
    recipe.height = 80;
    recipe.progressive = progressive;
    recipe.markers = {{0xE1, testing::exifWithOrientation(6)}};
    const std::vector<uint8_t> jpeg = testing::makeJPEG(recipe);
    EXPECT_EQ(openOrFail(jpeg).status(), ImageSourceStatus::complete);
    // Cut inside the header, inside the (last) scan and right before the end-of-image marker.
    for (size_t keep : {size_t{20}, jpeg.size() / 2, jpeg.size() - 100, jpeg.size() - 2, jpeg.size() - 1}) {
      // Dropping two bytes removes the marker FF D9 entirely; dropping one leaves a lone FF, which
      // must not pass for the end of the image.
      const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<long>(keep));
      EXPECT_EQ(openOrFail(cut).status(), ImageSourceStatus::incomplete) << "progressive " << progressive << " kept " << keep;
    }
  }
}

// The walks and the header read that opening a JPEG made are kept for every later reader, and
// are exactly what reading the bytes again would give.
TEST(ImageSourceJPEG, KeepsTheWalksAndTheHeaderReadItOpenedWith) {
  JPEGRecipe recipe;
  recipe.progressive = true;
  recipe.markers = {{0xE1, testing::exifWithOrientation(6)}};
  const std::vector<uint8_t> jpeg = testing::makeJPEG(recipe);
  // Stray bytes between two header segments: libjpeg steps over them, the transplant's strict
  // reading does not.
  std::vector<uint8_t> stray = jpeg;
  // range.end is the offset just past the first header segment, so the two bytes land between
  // segments and leave both neighbours whole.
  stray.insert(stray.begin() + walkJPEG(jpeg).headerSegments.front().range.end, {0x12, 0x34});
  for (const std::vector<uint8_t>& bytes : {jpeg, stray, std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 40)}) {
    // Three inputs go through the same checks: a whole file, one with stray header bytes, and one
    // that lost its last 40 bytes.
    const ImageSource source = openOrFail(bytes);
    // The pointer refers to data of `source`, which therefore has to stay alive through the
    // comparisons below.
    const OpenedJPEG* opened = source.openedJPEG();
    ASSERT_NE(opened, nullptr);
    const JPEGStructure walk = walkJPEG(bytes);
    EXPECT_EQ(opened->walk.outcome, walk.outcome);
    EXPECT_EQ(opened->walk.headerSegments, walk.headerSegments);
    EXPECT_EQ(opened->walk.scans, walk.scans);
    EXPECT_EQ(opened->walk.endOfImage, walk.endOfImage);
    const JPEGStructure strict = walkJPEG(bytes, JPEGReading::headerSegments);
    // The strict segments are kept just when the strict walk completes, so their absence tells a
    // later reader that the header cannot be taken over as it is.
    ASSERT_EQ(opened->headerSegments.has_value(), strict.outcome == JPEGWalkOutcome::complete);
    if (opened->headerSegments) {
      EXPECT_EQ(*opened->headerSegments, strict.headerSegments);
    }
    const std::optional<JPEGHeader> header = readJPEGHeader(bytes);
    // Both reads must agree on whether there is a usable frame before the coefficient sizes are
    // compared.
    ASSERT_EQ(opened->frame.has_value(), header.has_value());
    if (header) {
      EXPECT_EQ(opened->frame->coefficientBytes, header->coefficientBytes);
    }
    expectSummaryMatches(bytes);
  }
  // Makes sure the stray input really reached the case without strict segments; the loop alone
  // would also pass if both sides had them.
  EXPECT_FALSE(openOrFail(stray).openedJPEG()->headerSegments);
  // Other formats have no JPEG walk to keep, so callers must be ready for a null pointer.
  EXPECT_EQ(openOrFail(testing::makeHEIC({})).openedJPEG(), nullptr);
}

TEST(ImageSourceJPEG, MalformedStructureIsInvalidData) {
  std::vector<uint8_t> jpeg = testing::makeJPEG({});
  // A second start-of-image inside the header.
  std::vector<uint8_t> nested = {0xFF, 0xD8, 0xFF, 0xD8};
  // The copy starts two bytes in, because `nested` already supplies the file's own start-of-image
  // as well as the extra one.
  nested.insert(nested.end(), jpeg.begin() + 2, jpeg.end());
  EXPECT_EQ(openOrFail(nested).status(), ImageSourceStatus::invalidData);
  // End-of-image without any scan.
  EXPECT_EQ(openOrFail({0xFF, 0xD8, 0xFF, 0xD9}).status(), ImageSourceStatus::invalidData);
  // Without a frame header there is no size to report, so the properties are missing altogether
  // and not zero.
  EXPECT_FALSE(openOrFail({0xFF, 0xD8, 0xFF, 0xD9}).properties());
}

// Make comes first, so a reader has to step over a 12-byte entry to reach tag 0x0112. "ABC" and
// its NUL fill the four value bytes and need no offset. The orientation is a SHORT kept in the
// first two of its four value bytes, so 6 is written 0, 6, 0, 0. The last four zeros say that no
// further IFD follows.
std::vector<uint8_t> exifBigEndian(int orientation) {
  return {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,  // big-endian TIFF, IFD0 at 8
          0, 2,                                                   // two entries
          0x01, 0x0F, 0, 2, 0, 0, 0, 4, 'A', 'B', 'C', 0,         // Make, ASCII
          0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<uint8_t>(orientation), 0, 0,
          0, 0, 0, 0};
}

// The valid orientations are 1 to 8; 0 and 9 test both edges and must come out as no orientation,
// not as a clamped one. The size stays 40 x 24 even for 5 to 8, which would swap the sides on
// display.
TEST(ImageSourceJPEG, PropertiesGiveStoredSizeAndEXIFOrientationInBothByteOrders) {
  for (int orientation = 0; orientation <= 9; ++orientation) {
    for (bool bigEndian : {false, true}) {
      JPEGRecipe recipe;
      recipe.width = 40;
      recipe.height = 24;
      recipe.markers = {{0xE1, bigEndian ? exifBigEndian(orientation) : testing::exifWithOrientation(orientation)}};
      const std::optional<ImageProperties> properties = openOrFail(testing::makeJPEG(recipe)).properties();
      ASSERT_TRUE(properties);
      EXPECT_EQ(properties->pixelWidth, 40);
      EXPECT_EQ(properties->pixelHeight, 24);
      if (orientation >= 1 && orientation <= 8)
        EXPECT_EQ(properties->orientation, orientation) << (bigEndian ? "MM" : "II");
      else
        EXPECT_FALSE(properties->orientation) << orientation;
    }
  }
  EXPECT_FALSE(openOrFail(testing::makeJPEG({})).properties()->orientation);
}

TEST(ImageSourceJPEG, BrokenEXIFGivesNoOrientation) {
  std::vector<uint8_t> exif = testing::exifWithOrientation(6);
  // Six bytes of EXIF prefix and four of TIFF byte order and magic put the offset field at index
  // 10.
  exif[10] = 0xF0;  // IFD0 offset far past the end
  JPEGRecipe recipe;
  recipe.markers = {{0xE1, exif}};
  EXPECT_FALSE(openOrFail(testing::makeJPEG(recipe)).properties()->orientation);
  // Starts again from a sound block, so the entry count is the one thing wrong in the second half.
  exif = testing::exifWithOrientation(6);
  // IFD0 begins 8 bytes into the TIFF data, after the 6-byte prefix, so index 14 holds the low
  // byte of its entry count: 0x40 is 64.
  exif[14] = 0x40;  // 64 entries claimed, one present
  recipe.markers = {{0xE1, exif}};
  EXPECT_FALSE(openOrFail(testing::makeJPEG(recipe)).properties()->orientation);
}

TEST(ImageSourceJPEG, CountIsOnePlusTheImagesAnMPFIndexLists) {
  EXPECT_EQ(openOrFail(testing::makeJPEG({})).count(), 1u);
  JPEGRecipe recipe;
  // The first argument is the number of images claimed, the second the number listed. Here (2, 2)
  // counts as 2; below, (50, 3) counts as 3, so a bare claim cannot inflate the count.
  recipe.markers = {{0xE2, testing::mpfIndex(2, 2)}};
  EXPECT_EQ(openOrFail(testing::makeJPEG(recipe)).count(), 2u);
  recipe.markers = {{0xE2, testing::mpfIndex(50, 3)}};  // claims more images than it lists
  EXPECT_EQ(openOrFail(testing::makeJPEG(recipe)).count(), 3u);
}

TEST(ImageSourceJPEG, HasNoGainMapAndCarriesEXIFAndXMP) {
  JPEGRecipe recipe;
  // The explicit length keeps the NUL that ends the namespace: 28 characters, the NUL and 12
  // characters of packet make 41.
  std::vector<uint8_t> xmp = bytesOf(std::string_view("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));
  recipe.markers = {{0xE1, testing::exifWithOrientation(3)}, {0xE1, xmp}};
  const ImageSource source = openOrFail(testing::makeJPEG(recipe));
  EXPECT_FALSE(source.hasHDRGainMap());
  const ImageMetadata metadata = source.metadata();
  const std::vector<uint8_t> exif = testing::exifWithOrientation(3);
  // The six bytes "Exif", NUL, NUL belong to the JPEG segment and are taken off, so the metadata
  // begins at the TIFF header. HEIC metadata has the same form, which lets both formats be handled
  // alike.
  EXPECT_EQ(metadata.exif, std::vector<uint8_t>(exif.begin() + 6, exif.end()));
  EXPECT_EQ(metadata.xmp, bytesOf("<x:xmpmeta/>"));
}

// ---- JPEG decoding ----

double meanAbsoluteDifference(const uint8_t* a, const uint8_t* b, size_t count) {
  // Averages the distance per byte: {10, 20} against {13, 19} gives (3 + 1) / 2 = 2. The samples
  // are widened to int so that a negative difference does not wrap. Both buffers must hold `count`
  // bytes, and `count` must not be zero, which would divide zero by zero.
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(count);
}

// Copies just the sample bytes of each row, so padding at the end of a row cannot shift the
// comparison with tightly packed expected pixels.
std::vector<uint8_t> packed(const RasterImage& image) {
  std::vector<uint8_t> out;
  for (int y = 0; y < image.height(); ++y) out.insert(out.end(), image.row(y), image.row(y) + image.rowSampleBytes());
  return out;
}

TEST(ImageSourceJPEG, DecodesRGBAndGrayInStoredOrientation) {
  struct Case {
    JPEGColor color;
    int components;
    ColorModel model;
  };
  for (const Case& c : {Case{JPEGColor::rgb, 3, ColorModel::rgb}, Case{JPEGColor::gray, 1, ColorModel::monochrome}}) {
    JPEGRecipe recipe;
    recipe.width = 50;
    recipe.height = 30;
    recipe.color = c.color;
    recipe.quality = 98;
    // High quality and full chroma resolution keep the coding loss small enough for the limit of 3
    // levels below.
    recipe.subsample420 = false;
    recipe.markers = {{0xE1, testing::exifWithOrientation(6)}};  // must not turn the pixels
    const std::optional<RasterImage> image = openOrFail(testing::makeJPEG(recipe)).createImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 50);
    EXPECT_EQ(image->height(), 30);
    EXPECT_EQ(image->bitsPerComponent(), 8);
    EXPECT_EQ(image->bitsPerPixel(), 8 * c.components);
    EXPECT_EQ(image->colorModel(), c.model);
    EXPECT_EQ(image->alphaInfo(), AlphaInfo::none);
    EXPECT_TRUE(image->iccProfile().empty());
    // The same size, component count and seed give the picture the recipe encoded, so no separate
    // copy of the input is needed.
    const std::vector<uint8_t> expected = testing::syntheticPixels(50, 30, c.components, recipe.seed);
    EXPECT_LT(meanAbsoluteDifference(packed(*image).data(), expected.data(), expected.size()), 3.0);
  }
}

TEST(ImageSourceJPEG, DecodingIntoABufferOverwritesItWholeAndCountsWarnings) {
  JPEGRecipe recipe;
  recipe.width = 50;
  recipe.height = 30;
  const std::vector<uint8_t> jpeg = testing::makeJPEG(recipe);
  const ImageSource source = openOrFail(jpeg);
  const std::optional<RasterImage> fresh = source.createImage();
  ASSERT_TRUE(fresh);

  // A buffer of the right size full of other bytes, and one of the wrong size.
  for (size_t size : {size_t{50 * 30 * 3}, size_t{7}}) {
    JPEGDecodeTarget target;
    // The filler makes any byte that decoding leaves untouched show up as a difference from
    // `fresh`.
    target.pixels = std::make_shared<std::vector<uint8_t>>(size, 0x5A);
    const uint8_t* before = target.pixels->data();
    const std::optional<RasterImage> decoded = source.createImage(target);
    ASSERT_TRUE(decoded);
    // Read after the call, so this holds whether the decoder kept the vector or put another in the
    // target: the image shares the target's buffer and is not a copy of it.
    EXPECT_EQ(decoded->buffer(), target.pixels);
    // The picture needs 50 * 30 * 3 = 4500 bytes. A 7-byte vector cannot hold that, so the address
    // is checked for the matching size alone.
    if (size == 50 * 30 * 3) {
      EXPECT_EQ(target.pixels->data(), before);  // reused, not reallocated
    }
    EXPECT_TRUE(std::equal(fresh->data().begin(), fresh->data().end(), decoded->data().begin(), decoded->data().end()));
    EXPECT_EQ(target.warnings, 0);
  }

  // Stray bytes before the end-of-image marker (more than the decoder reads ahead as data):
  // libjpeg steps over them and warns.
  std::vector<uint8_t> stray(jpeg.begin(), jpeg.end() - 2);
  // The filler byte is not 0xFF, so none of it can be taken for the start of a marker. The real
  // end-of-image marker, cut off above, goes back on after it.
  stray.insert(stray.end(), 64, 0x12);
  stray.insert(stray.end(), {0xFF, 0xD9});
  JPEGDecodeTarget target;
  // Decoding still succeeds: the warning count is how a caller learns that the data was not quite
  // sound.
  EXPECT_TRUE(decodeJPEGInto(stray, {}, kMaxDecodedPixels, target));
  EXPECT_GT(target.warnings, 0);
}


// Copies the JPEG without its header segments of type `marker`, repeated ones included. It walks
// from just after start-of-image to the start-of-scan marker 0xDA and copies everything from there
// as it is. The input must be a whole JPEG whose header segments follow one another with no bytes
// between them.
std::vector<uint8_t> withoutSegment(const std::vector<uint8_t>& jpeg, int marker) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  size_t position = 2;
  while (position + 4 <= jpeg.size() && jpeg[position + 1] != 0xDA) {
    // The length is big-endian and counts its own two bytes but not the marker: 00 10 means 16, so
    // the next segment is 2 + 16 = 18 bytes on.
    const size_t length = static_cast<size_t>(jpeg[position + 2]) << 8 | jpeg[position + 3];
    if (jpeg[position + 1] != marker)
      out.insert(out.end(), jpeg.begin() + static_cast<long>(position), jpeg.begin() + static_cast<long>(position + 2 + length));
    position += 2 + length;
  }
  out.insert(out.end(), jpeg.begin() + static_cast<long>(position), jpeg.end());
  return out;
}

TEST(ImageSourceJPEG, DecodesCMYKWithZeroMeaningNoInk) {
  const std::vector<uint8_t> ink = testing::syntheticPixels(40, 32, 4, 3);
  std::vector<uint8_t> inverted(ink.size());
  // An ink value of 0 is stored as 255 and must come out of the decoder as 0 again, so the result
  // is compared with `ink` and not with what was encoded.
  std::transform(ink.begin(), ink.end(), inverted.begin(), [](uint8_t v) { return static_cast<uint8_t>(255 - v); });
  for (JPEGColor color : {JPEGColor::cmyk, JPEGColor::ycck}) {
    JPEGRecipe recipe;
    recipe.width = 40;
    recipe.height = 32;
    recipe.color = color;
    recipe.quality = 98;
    recipe.subsample420 = false;
    // Adobe's writers store inverted samples and say so with an APP14 marker.
    const std::optional<RasterImage> adobe = openOrFail(testing::makeJPEG(recipe, inverted)).createImage();
    ASSERT_TRUE(adobe);
    EXPECT_EQ(adobe->colorModel(), ColorModel::cmyk);
    EXPECT_EQ(adobe->bitsPerPixel(), 32);
    EXPECT_LT(meanAbsoluteDifference(packed(*adobe).data(), ink.data(), ink.size()), 3.0);
  }
  // Without the Adobe marker the samples are taken as they are.
  JPEGRecipe recipe;
  recipe.width = 40;
  recipe.height = 32;
  recipe.color = JPEGColor::cmyk;
  recipe.quality = 98;
  // 0xEE is the APP14 marker. The recipe is given `ink` itself this time, so a decoder that
  // inverted every CMYK file would come out far from it.
  const std::optional<RasterImage> plain =
      openOrFail(withoutSegment(testing::makeJPEG(recipe, ink), 0xEE)).createImage();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->colorModel(), ColorModel::cmyk);
  EXPECT_LT(meanAbsoluteDifference(packed(*plain).data(), ink.data(), ink.size()), 3.0);
}


// Wraps the bytes from `begin` up to but not including `end` in an APP2 segment. The explicit
// length of 12 keeps the NUL of the signature; the sequence number, counted from 1, and the total
// number of chunks follow. Those 14 bytes and the chunk must together fit one segment, at most
// 65533 bytes of data.
JPEGMarker iccChunk(const std::vector<uint8_t>& profile, size_t begin, size_t end, int sequence, int count) {
  std::vector<uint8_t> data = bytesOf(std::string_view("ICC_PROFILE\0", 12));
  data.push_back(static_cast<uint8_t>(sequence));
  data.push_back(static_cast<uint8_t>(count));
  data.insert(data.end(), profile.begin() + static_cast<long>(begin), profile.begin() + static_cast<long>(end));
  return {0xE2, data};
}

TEST(ImageSourceJPEG, ReassemblesAMultiChunkICCProfileInSequenceOrder) {
  const std::vector<uint8_t> profile = testing::sRGBProfileBytes();
  ASSERT_GT(profile.size(), 300u);
  // Splits the profile into thirds that meet without gap or overlap: 500 bytes would give the cuts
  // 166 and 333. The size check above rules out empty chunks.
  const size_t a = profile.size() / 3, b = 2 * profile.size() / 3;
  JPEGRecipe recipe;
  // Chunks in file order 2, 3, 1: the sequence numbers decide.
  recipe.markers = {iccChunk(profile, a, b, 2, 3), iccChunk(profile, b, profile.size(), 3, 3), iccChunk(profile, 0, a, 1, 3)};
  const std::optional<RasterImage> image = openOrFail(testing::makeJPEG(recipe)).createImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->iccProfile(), profile);

  // A missing chunk or a repeated one makes no profile rather than a broken one.
  recipe.markers = {iccChunk(profile, 0, a, 1, 3), iccChunk(profile, b, profile.size(), 3, 3)};
  EXPECT_TRUE(openOrFail(testing::makeJPEG(recipe)).createImage()->iccProfile().empty());
  // Two chunks of a claimed two, but both numbered 1. Counting chunks alone would accept this and
  // join the first half to itself.
  recipe.markers = {iccChunk(profile, 0, a, 1, 2), iccChunk(profile, 0, a, 1, 2)};
  EXPECT_TRUE(openOrFail(testing::makeJPEG(recipe)).createImage()->iccProfile().empty());
}

// A JPEG decoded from another coding of its coefficients: the other bytes' samples, band by band,
// with this JPEG's colour profile (the other coding need not carry one).
TEST(ImageSourceJPEG, DecodesBandsFromAnotherCodingWithItsOwnProfile) {
  const std::vector<uint8_t> profile = testing::sRGBProfileBytes();
  JPEGRecipe recipe;
  // Neither side is a multiple of 8, so the blocks at the right and bottom edges are partly
  // padding that must not reach the bands.
  recipe.width = 45;
  recipe.height = 37;
  recipe.progressive = true;
  recipe.markers = {iccChunk(profile, 0, profile.size(), 1, 1)};
  const ImageSource source = openOrFail(testing::makeJPEG(recipe));
  recipe.progressive = false;
  // Leaves the other coding without a profile, so one found on a band can only have come from
  // `source`.
  recipe.markers.clear();
  recipe.seed = 2;  // another picture, to tell whose samples come out
  const std::vector<uint8_t> other = testing::makeJPEG(recipe);

  std::vector<uint8_t> joined;
  int rows = 0;
  ASSERT_TRUE(source.decodeBandsFrom(other, [&](const RasterImage& band, int firstRow, int imageHeight) {
    // Each band must start on the row after the last one, which rules out gaps, overlaps and bands
    // out of order. Joining them in the order of the calls is right for the same reason.
    EXPECT_EQ(firstRow, rows);
    EXPECT_EQ(imageHeight, 37);
    EXPECT_EQ(band.iccProfile(), profile);
    for (int y = 0; y < band.height(); ++y) joined.insert(joined.end(), band.row(y), band.row(y) + band.rowSampleBytes());
    rows += band.height();
  }));
  EXPECT_EQ(rows, 37);
  // An exact comparison is possible here, because both sides decode the same bytes and no encoding
  // lies between them.
  EXPECT_EQ(joined, testing::decodeJPEG(other).pixels);
}

TEST(ImageSourceJPEG, RefusesAHugeClaimedSizeBeforeDecoding) {
  std::vector<uint8_t> jpeg = testing::makeJPEG({});
  // Rewrite the frame header to claim 65500 x 65500 pixels (over four billion).
  size_t position = 2;
  while (jpeg[position + 1] != 0xC0) position += 2 + (static_cast<size_t>(jpeg[position + 2]) << 8 | jpeg[position + 3]);
  // After the two marker bytes come two of length and one of precision, so the height sits at +5
  // and +6 and the width at +7 and +8. FF DC is 65500.
  jpeg[position + 5] = 0xFF;
  jpeg[position + 6] = 0xDC;
  jpeg[position + 7] = 0xFF;
  jpeg[position + 8] = 0xDC;
  const ImageSource source = openOrFail(jpeg);
  ASSERT_TRUE(source.properties());
  // The claimed size is still reported, as it comes from the header; it is createImage that
  // refuses, so no pixel buffer of that size is needed.
  EXPECT_EQ(source.properties()->pixelWidth, 65500);
  EXPECT_FALSE(source.createImage());
}

TEST(ImageSourceJPEG, DecodesRealPhotos) {
  const std::filesystem::path folder = "/usr/share/backgrounds/mate/nature";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "mate-backgrounds is not installed";
  int decoded = 0;
  for (const char* name : {"Aqua.jpg", "LadyBird.jpg"}) {
    const std::optional<ImageSource> source = ImageSource::fromFile(folder / name);
    if (!source) continue;
    EXPECT_EQ(source->type(), ImageType::jpeg);
    EXPECT_EQ(source->status(), ImageSourceStatus::complete) << name;
    EXPECT_EQ(source->count(), 1u);
    const std::optional<RasterImage> image = source->createImage();
    ASSERT_TRUE(image) << name;
    // The size read from the header and the size of the decoded pixels are found separately and
    // have to agree.
    EXPECT_EQ(image->width(), source->properties()->pixelWidth);
    EXPECT_EQ(image->height(), source->properties()->pixelHeight);
    ++decoded;
  }
  if (decoded == 0) GTEST_SKIP() << "no sample photo found";
}

// ---- HEIC ----

TEST(ImageSourceHEIC, StatusIsCompleteOnlyForAWholeFile) {
  const std::vector<uint8_t> heic = testing::makeHEIC({});
  const ImageSource whole = openOrFail(heic);
  EXPECT_EQ(whole.type(), ImageType::heic);
  EXPECT_EQ(whole.status(), ImageSourceStatus::complete);
  EXPECT_EQ(whole.count(), 1u);
  for (size_t keep : {size_t{40}, heic.size() / 2, heic.size() - 1}) {
    const std::vector<uint8_t> cut(heic.begin(), heic.begin() + static_cast<long>(keep));
    const std::optional<ImageSource> source = open(cut);
    ASSERT_TRUE(source);
    // Any status but complete will do, because the cut may fall inside the boxes or inside the
    // coded data.
    EXPECT_NE(source->status(), ImageSourceStatus::complete) << keep;
  }
}

TEST(ImageSourceHEIC, DecodesEightBitRGBWithoutAlpha) {
  HEICRecipe recipe;
  recipe.quality = 95;
  const ImageSource source = openOrFail(testing::makeHEIC(recipe));
  const std::optional<RasterImage> image = source.createImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 64);
  EXPECT_EQ(image->height(), 48);
  EXPECT_EQ(image->bitsPerComponent(), 8);
  EXPECT_EQ(image->bitsPerPixel(), 24);
  EXPECT_EQ(image->alphaInfo(), AlphaInfo::none);
  EXPECT_EQ(image->colorModel(), ColorModel::rgb);
  // These are the pixels the recipe encoded, made again from its seed. The limit of 6 levels
  // leaves room for the lossy coding.
  const std::vector<uint8_t> expected = testing::heicPixels(64, 48, 3, recipe.seed);
  EXPECT_LT(meanAbsoluteDifference(packed(*image).data(), expected.data(), expected.size()), 6.0);
}

TEST(ImageSourceHEIC, ReportsAlphaAndHighBitDepthTruthfully) {
  HEICRecipe alpha;
  alpha.alpha = true;
  const std::optional<RasterImage> withAlpha = openOrFail(testing::makeHEIC(alpha)).createImage();
  ASSERT_TRUE(withAlpha);
  EXPECT_EQ(withAlpha->alphaInfo(), AlphaInfo::last);
  EXPECT_EQ(withAlpha->bitsPerPixel(), 32);
  EXPECT_EQ(withAlpha->bitsPerComponent(), 8);

  HEICRecipe deep;
  deep.bitDepth = 10;
  const std::optional<RasterImage> tenBit = openOrFail(testing::makeHEIC(deep)).createImage();
  ASSERT_TRUE(tenBit);
  // Ten-bit samples are delivered in 16-bit components, so three of them make 48 bits a pixel, and
  // alpha below makes it 64.
  EXPECT_EQ(tenBit->bitsPerComponent(), 16);
  EXPECT_EQ(tenBit->bitsPerPixel(), 48);
  EXPECT_EQ(tenBit->alphaInfo(), AlphaInfo::none);
  // Samples span the full 16-bit range: the red ramp reaches (nearly) white at the right edge.
  uint16_t right = 0;
  // row() counts in bytes: pixel 63 is the last of 64, with 3 samples of 2 bytes each, so its red
  // lies at 63 * 3 * 2 = 378. Copying the bytes avoids reading a uint16_t through a byte pointer.
  std::memcpy(&right, tenBit->row(10) + (63 * 3) * 2, 2);
  // Unscaled ten-bit samples end at 1023, so a value above 60000 shows that they were stretched to
  // 16 bits.
  EXPECT_GT(right, 60000);

  deep.alpha = true;
  const std::optional<RasterImage> tenBitAlpha = openOrFail(testing::makeHEIC(deep)).createImage();
  ASSERT_TRUE(tenBitAlpha);
  EXPECT_EQ(tenBitAlpha->bitsPerComponent(), 16);
  EXPECT_EQ(tenBitAlpha->bitsPerPixel(), 64);
  EXPECT_EQ(tenBitAlpha->alphaInfo(), AlphaInfo::last);
}

TEST(ImageSourceHEIC, CountsTopLevelImages) {
  HEICRecipe recipe;
  recipe.images = 2;
  EXPECT_EQ(openOrFail(testing::makeHEIC(recipe)).count(), 2u);
}

TEST(ImageSourceHEIC, KeepsTheColourProfileOrMakesOneFromNCLX) {
  const std::vector<uint8_t> profile = testing::sRGBProfileBytes();
  HEICRecipe withICC;
  withICC.iccProfile = profile;
  EXPECT_EQ(openOrFail(testing::makeHEIC(withICC)).createImage()->iccProfile(), profile);

  HEICRecipe srgb;
  srgb.nclx = testing::HEICColor{1, 13, 6};
  // An empty profile stands for sRGB here, so a caller must not read a missing profile as unknown
  // colour.
  EXPECT_TRUE(openOrFail(testing::makeHEIC(srgb)).createImage()->iccProfile().empty());

  HEICRecipe p3;
  p3.nclx = testing::HEICColor{12, 13, 6};
  const std::vector<uint8_t> p3Profile = openOrFail(testing::makeHEIC(p3)).createImage()->iccProfile();
  ASSERT_FALSE(p3Profile.empty());
  cmsHPROFILE opened = cmsOpenProfileFromMem(p3Profile.data(), static_cast<cmsUInt32Number>(p3Profile.size()));
  ASSERT_TRUE(opened);
  EXPECT_EQ(cmsGetColorSpace(opened), cmsSigRgbData);
  // Display P3 red is more saturated than sRGB red: its colorant lies further along X.
  const auto* red = static_cast<const cmsCIEXYZ*>(cmsReadTag(opened, cmsSigRedColorantTag));
  ASSERT_TRUE(red);
  // Adapted to the D50 white of ICC profiles, the red colorant's X is about 0.436 for sRGB and
  // 0.515 for Display P3; the limit lies between the two.
  EXPECT_GT(red->X, 0.48);
  // The tag that `red` points to belongs to the profile, so it has to be read before this call.
  cmsCloseProfile(opened);
}

TEST(ImageSourceHEIC, CarriesEXIFAsTIFFAndXMP) {
  HEICRecipe recipe;
  const std::vector<uint8_t> exif = testing::exifWithOrientation(1);
  // The recipe takes bare TIFF data, so the six-byte prefix that a JPEG segment needs is left out.
  recipe.exif.assign(exif.begin() + 6, exif.end());
  recipe.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  const ImageMetadata metadata = openOrFail(testing::makeHEIC(recipe)).metadata();
  EXPECT_EQ(metadata.exif, recipe.exif);
  EXPECT_EQ(metadata.xmp, bytesOf(recipe.xmp));
}

// The upright picture from libheif (which applies irot/imir itself) must equal our stored
// decode turned by the orientation we report.
void expectOrientationShowsWhatLibheifShows(const std::vector<uint8_t>& heic, int expectedOrientation,
                                            int storedWidth = 64, int storedHeight = 48) {
  const ImageSource source = openOrFail(heic);
  ASSERT_EQ(source.status(), ImageSourceStatus::complete);
  const std::optional<ImageProperties> properties = source.properties();
  ASSERT_TRUE(properties);
  // Fails for a missing orientation too, so orientation 1 has to be reported and not left out.
  EXPECT_EQ(properties->orientation, expectedOrientation);
  EXPECT_EQ(properties->pixelWidth, storedWidth);  // ispe: the stored size, before turning
  EXPECT_EQ(properties->pixelHeight, storedHeight);
  const std::optional<RasterImage> stored = source.createImage();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->width(), storedWidth);
  ASSERT_EQ(stored->height(), storedHeight);
  // Turns the stored pixels by the reported orientation. An error in the reported value or in the
  // stored decode shows up against the reference.
  const RasterImage upright = oriented(*stored, properties->orientation.value_or(1));
  const DecodedHEIC reference = testing::decodeHEICWithLibheif(heic, true);
  ASSERT_EQ(upright.width(), reference.width);
  ASSERT_EQ(upright.height(), reference.height);
  const std::vector<uint8_t> ours = packed(upright);
  // The comparison below reads this many bytes from both buffers, so unequal sizes have to stop
  // the test first.
  ASSERT_EQ(ours.size(), reference.rgb.size());
  // Both pictures come from the same coded data, so the limit can be far tighter than in the tests
  // against the encoder's input.
  EXPECT_LT(meanAbsoluteDifference(ours.data(), reference.rgb.data(), ours.size()), 0.5);
}

TEST(ImageSourceHEIC, OrientationWrittenByLibheifRoundTrips) {
  // libheif 1.15 writes the upright size into the ispe of a turned picture, a small one as a grid
  // of one tile, a larger one as a single coded picture; the stored size we report is what
  // decoding without transformations gives.
  for (const auto& [width, height] : {std::pair{64, 48}, std::pair{256, 192}}) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(::testing::Message() << width << " x " << height << ", orientation " << orientation);
      HEICRecipe recipe;
      recipe.width = width;
      recipe.height = height;
      recipe.orientation = orientation;
      // Width and height are passed unswapped even for orientations 5 to 8, because the expected
      // size is the stored one.
      expectOrientationShowsWhatLibheifShows(testing::makeHEIC(recipe), orientation, width, height);
    }
  }
}

// Both boxes carry a single byte: the number of quarter turns in irot, the mirror axis in imir.
std::vector<uint8_t> irot(int quarterTurns) { return testing::makeBox("irot", {static_cast<uint8_t>(quarterTurns)}); }
std::vector<uint8_t> imir(int axis) { return testing::makeBox("imir", {static_cast<uint8_t>(axis)}); }

TEST(ImageSourceHEIC, EveryRotationAndMirrorCombinationMapsToTheMatchingEXIFOrientation) {
  // Quarter turns anticlockwise; axis 0 exchanges top and bottom, axis 1 left and right.
  struct Case {
    int turns;
    int axis;  // -1: no imir
    bool mirrorFirst;
    int orientation;
  };
  // The order matters when the number of turns is odd: one turn with axis 1 gives 7 if the turn
  // comes first, but 5 if the mirror does. A half turn gives the same result either way, so 2 with
  // axis 1 is 4 in both orders.
  const Case cases[] = {
      {0, -1, false, 1}, {1, -1, false, 8}, {2, -1, false, 3}, {3, -1, false, 6},
      {0, 1, false, 2},  {1, 1, false, 7},  {2, 1, false, 4},  {3, 1, false, 5},
      {0, 0, false, 4},  {1, 0, false, 5},  {2, 0, false, 2},  {3, 0, false, 7},
      {1, 1, true, 5},   {3, 1, true, 7},   {1, 0, true, 7},   {3, 0, true, 5},
      {2, 1, true, 4},
  };
  const std::vector<uint8_t> plain = testing::makeHEIC({});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "irot " << c.turns << " imir " << c.axis << (c.mirrorFirst ? " first" : ""));
    const std::vector<uint8_t> heic = testing::editMeta(plain, [&](testing::BoxNode& meta) {
      const uint32_t primary = testing::primaryItemOf(meta);
      // HEIF applies transformations in the order in which they are associated with the item, so
      // the order of these calls is what mirrorFirst tests. An irot is added even for zero turns,
      // which must change nothing.
      if (c.mirrorFirst && c.axis >= 0) testing::addProperty(meta, imir(c.axis), primary, true);
      testing::addProperty(meta, irot(c.turns), primary, true);
      if (!c.mirrorFirst && c.axis >= 0) testing::addProperty(meta, imir(c.axis), primary, true);
    });
    expectOrientationShowsWhatLibheifShows(heic, c.orientation);
  }
}

// ---- gain maps ----

TEST(ImageSourceHEIC, RealPhoneHEICWithAppleGainMap) {
  const std::filesystem::path path = std::filesystem::path(ORBISK_FIXTURES_DIR) / "apple-gainmap-depth.heic";
  const std::optional<ImageSource> source = ImageSource::fromFile(path);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->type(), ImageType::heic);
  EXPECT_EQ(source->status(), ImageSourceStatus::complete);
  // The gain map found below is stored as an image item as well, but it does not add to the count.
  EXPECT_EQ(source->count(), 1u);
  ASSERT_TRUE(source->properties());
  EXPECT_EQ(source->properties()->pixelWidth, 4032);
  EXPECT_EQ(source->properties()->pixelHeight, 3024);
  EXPECT_TRUE(source->hasHDRGainMap());
  const ImageMetadata metadata = source->metadata();
  // A TIFF header is eight bytes long. Its first letter is the byte order mark, so a leftover
  // "Exif" prefix would fail the next check.
  ASSERT_GE(metadata.exif.size(), 8u);
  EXPECT_TRUE(metadata.exif[0] == 'M' || metadata.exif[0] == 'I');
  EXPECT_FALSE(metadata.xmp.empty());
}

TEST(ImageSourceHEIC, SamsungGainMapAndToneMapItemAreDetected) {
  HEICRecipe recipe;
  recipe.alpha = true;
  const std::vector<uint8_t> withAlpha = testing::makeHEIC(recipe);
  EXPECT_FALSE(openOrFail(withAlpha).hasHDRGainMap());  // an alpha plane is no gain map

  // Relabel the alpha image as a gain map: only the boxes matter to the detection.
  const std::vector<uint8_t> samsung = testing::editMeta(withAlpha, [](testing::BoxNode& meta) {
    // Either name can mark an HEVC alpha image, so both are replaced and the test does not depend
    // on which one the encoder wrote.
    for (const char* alphaType : {"urn:mpeg:hevc:2015:auxid:1", "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"})
      testing::replaceAuxiliaryType(meta, alphaType, "urn:com:samsung:photo:2024:aux:hdrgainmap");
  });
  const ImageSource samsungSource = openOrFail(samsung);
  EXPECT_EQ(samsungSource.status(), ImageSourceStatus::complete);
  EXPECT_TRUE(samsungSource.hasHDRGainMap());

  // An ISO 21496-1 tone-map derived image that takes the primary image as its base.
  const std::vector<uint8_t> tmap = testing::editMeta(testing::makeHEIC({}), [](testing::BoxNode& meta) {
    const uint32_t primary = testing::primaryItemOf(meta);
    testing::addItem(meta, 900, "tmap");
    testing::copyItemLocation(meta, primary, 900);  // libheif wants data for every item
    // The dimg reference runs from the derived item to its input. It is this link to the primary
    // that makes the tone map count as the primary's.
    testing::addReference(meta, "dimg", 900, {primary});
  });
  const ImageSource tmapSource = openOrFail(tmap);
  EXPECT_EQ(tmapSource.type(), ImageType::heic);
  // The derived item is not a further picture, so adding it leaves the count at one.
  EXPECT_EQ(tmapSource.count(), 1u);
  EXPECT_TRUE(tmapSource.hasHDRGainMap());

  // A tone-map item about some other image is not the primary's gain map.
  const std::vector<uint8_t> unrelated = testing::editMeta(testing::makeHEIC({}), [](testing::BoxNode& meta) {
    testing::addItem(meta, 900, "tmap");
    testing::copyItemLocation(meta, testing::primaryItemOf(meta), 900);
    // The reference names item 901 and leaves the primary out, so having a tmap item somewhere in
    // the file is not enough.
    testing::addReference(meta, "dimg", 900, {901});
  });
  EXPECT_FALSE(openOrFail(unrelated).hasHDRGainMap());
}

// ---- hostile HEIC ----

TEST(ImageSourceHEIC, LyingBoxesAreNeverComplete) {
  const std::vector<uint8_t> heic = testing::makeHEIC({});
  // The meta box claims to run far past the end of the file.
  std::vector<uint8_t> longMeta = heic;
  // The file starts with its ftyp box, whose first four bytes are its big-endian size, so that
  // size is also the offset of the next box. The check below confirms that this is the meta box.
  const size_t metaOffset = static_cast<size_t>(longMeta[0]) << 24 | longMeta[1] << 16 | longMeta[2] << 8 | longMeta[3];
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(&longMeta[metaOffset + 4]), 4), "meta");
  // Changes just the top byte of the size, which makes it at least 0x7F000000, over two billion
  // bytes.
  longMeta[metaOffset] = 0x7F;
  const ImageSource lying = openOrFail(longMeta);
  // The type is still found although the item boxes cannot be relied on; the damage shows in the
  // status and in the missing image.
  EXPECT_EQ(lying.type(), ImageType::heic);
  EXPECT_NE(lying.status(), ImageSourceStatus::complete);
  EXPECT_FALSE(lying.createImage());

  // A box whose size is below its own header.
  std::vector<uint8_t> tiny = heic;
  // The four size bytes now read 4, while the size and type fields alone take 8. A walk that
  // advanced by such a size would land inside the same header.
  tiny[metaOffset] = tiny[metaOffset + 1] = tiny[metaOffset + 2] = 0;
  tiny[metaOffset + 3] = 4;
  EXPECT_NE(openOrFail(tiny).status(), ImageSourceStatus::complete);

  // Item data said to lie past the end of the file.
  const std::vector<uint8_t> farData = testing::editMeta(heic, [](testing::BoxNode& meta) {
    // The location is for item 901 and not for the primary, so the status has to take other items'
    // data into account. The range of 16 bytes from 0x7FFFFFF0 lies far beyond this small file.
    testing::addItemLocation(meta, 901, 0x7FFFFFF0, 16);
  });
  EXPECT_NE(openOrFail(farData).status(), ImageSourceStatus::complete);

  // A property association that points past the property container.
  const std::vector<uint8_t> badIndex = testing::editMeta(heic, [](testing::BoxNode& meta) {
    // Adding the property makes both the box and its association; removing the box afterwards
    // leaves just the association.
    testing::addProperty(meta, irot(1), testing::primaryItemOf(meta), false);
    testing::BoxNode& ipco = *meta.child("iprp")->child("ipco");
    ipco.children.pop_back();  // the association now names a property that is not there
  });
  const std::optional<ImageSource> badSource = open(badIndex);
  ASSERT_TRUE(badSource);
  // Whether properties are given at all is left open. If they are, the lost quarter turn must not
  // be guessed at: the orientation is 1, not the 8 that irot(1) would have meant.
  if (badSource->properties()) {
    EXPECT_EQ(badSource->properties()->orientation, 1);
  }
}

}  // namespace
}  // namespace orbisk
