/*
 * Builds HEIC and JPEG photos in memory from recipes, writes them with writeJPEG and checks the
 * result along two paths. One path decodes the written file and compares its pixels with what
 * ImageSource decoded. The other walks the header segments through carried(), which sorts them
 * into EXIF, XMP, ICC and JFIF for comparison with the recipe. Further cases cover quality
 * clamping, refused input and the writers that take an already decoded picture. The last test
 * reads installed photos from disk and is skipped when there are none.
 */
#include "OrbiskCore/platform/jpeg/jpeg_writer.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/jpeg/exif_orientation.h"
#include "OrbiskCore/platform/jpeg/jpeg_metadata.h"
#include "support/exif_fixtures.h"
#include "support/heic_fixtures.h"
#include "support/jpeg_fixtures.h"

namespace orbisk {
namespace {

using testing::HEICRecipe;
using testing::JPEGMarker;

// Throws instead of returning an empty optional, so a source that cannot be opened fails the test
// before anything dereferences it. The exception is a std::runtime_error, which a catch of
// PhotoProcessingError lets through.
ImageSource openSource(std::vector<uint8_t> bytes) {
  auto source = ImageSource::fromBytes(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
  if (!source) throw std::runtime_error("no image source");
  return *source;
}

// The prefix must not be longer than the segment's data; callers establish that with startsWith
// first.
std::vector<uint8_t> payloadAfter(const JPEGMarker& marker, size_t prefix) {
  return {marker.data.begin() + static_cast<std::ptrdiff_t>(prefix), marker.data.end()};
}

// The size is compared before the bytes, so a segment shorter than the prefix is a mismatch and is
// not read past its end.
bool startsWith(const JPEGMarker& marker, int code, std::string_view prefix) {
  return marker.code == code && marker.data.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), marker.data.begin());
}

// The lengths are given explicitly because a string_view made from a bare literal stops at the
// first NUL, and these signatures end in NULs that belong to them: "ICC_PROFILE" is 11 characters
// and the signature 12 bytes.
const std::string_view kExif{"Exif\0\0", 6};
const std::string_view kXMP{"http://ns.adobe.com/xap/1.0/\0", 29};
const std::string_view kICC{"ICC_PROFILE\0", 12};

// The metadata segments of a written JPEG.
struct Carried {
  // One element for each segment found, with the signature removed, so that a test can tell a
  // duplicated block from a single one.
  std::vector<std::vector<uint8_t>> exif;
  std::vector<std::vector<uint8_t>> xmp;
  // The chunks' profile bytes joined in file order.
  std::vector<uint8_t> icc;
  // The total that the last ICC chunk declares; 0 means that the file has no profile.
  int iccChunks = 0;
  bool jfif = false;
  int firstMarker = 0;
};

// Uses EXPECT rather than ASSERT because ASSERT returns without a value and so does not compile in
// a function that returns one. A broken ICC sequence is therefore reported while collecting goes
// on.
Carried carried(const std::vector<uint8_t>& jpeg) {
  Carried c;
  const auto markers = testing::headerMarkers(jpeg);
  if (!markers.empty()) c.firstMarker = markers.front().code;
  int expectedSequence = 1;
  for (const JPEGMarker& m : markers) {
    if (startsWith(m, 0xE1, kExif)) c.exif.push_back(payloadAfter(m, kExif.size()));
    if (startsWith(m, 0xE1, kXMP)) c.xmp.push_back(payloadAfter(m, kXMP.size()));
    if (startsWith(m, 0xE0, std::string_view("JFIF\0", 5))) c.jfif = true;
    if (startsWith(m, 0xE2, kICC)) {
      // A segment's 16-bit length counts its own two bytes, which leaves 65535 - 2 = 65533 for the
      // data.
      EXPECT_LE(m.data.size(), 65533u);
      // After the 12-byte signature come the chunk's number, counted from 1, and the number of
      // chunks; the profile's bytes start at 14.
      EXPECT_EQ(m.data[12], expectedSequence++);
      c.iccChunks = m.data[13];
      c.icc.insert(c.icc.end(), m.data.begin() + 14, m.data.end());
    }
  }
  // With three chunks expectedSequence ends at 4, and 4 - 1 must equal the declared 3. This
  // catches a missing last chunk, which the check of each number cannot see.
  if (c.iccChunks) {
    EXPECT_EQ(expectedSequence - 1, c.iccChunks);
  }
  return c;
}

// Little-endian TIFF with Make and Orientation = 1 in IFD0.
std::vector<uint8_t> cameraEXIF() {
  // "ABC" and its NUL fill exactly the four value bytes of the entry, so no offset to outside data
  // is needed. The final four zeros say that no further directory follows.
  return {'I', 'I', 42, 0, 8, 0, 0, 0,              // header, IFD0 at 8
          2, 0,                                     // two entries
          0x0F, 0x01, 2, 0, 4, 0, 0, 0, 'A', 'B', 'C', 0,  // Make "ABC"
          0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,        // Orientation 1
          0, 0, 0, 0};
}

// An RGB profile larger than one APP2 segment can hold: long tabulated tone curves.
std::vector<uint8_t> largeProfile() {
  // 40000 samples of two bytes are 80000 bytes, so even a single stored curve exceeds the 65519
  // profile bytes that fit in one segment.
  std::vector<cmsUInt16Number> table(40000);
  for (size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<cmsUInt16Number>(std::lround(65535.0 * std::pow(i / 39999.0, 2.2)));
  cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.68, 0.32, 1.0}, {0.265, 0.69, 1.0}, {0.15, 0.06, 1.0}};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsUInt32Number size = 0;
  // The first call, without a buffer, only reports the size; the second fills a buffer of that
  // size.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  // The three entries of curves point to the same curve, so it is freed once.
  cmsFreeToneCurve(curve);
  return bytes;
}

// JPEG is lossy, so tests bound the average error instead of asking for equal samples. If the
// sizes differ, the failure is recorded and the loop stays within the shorter vector.
double meanAbsoluteDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  double sum = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

// Packed RGB samples of a decoded raster image.
std::vector<uint8_t> packedRGB(const RasterImage& image) {
  std::vector<uint8_t> out;
  // Goes through row(y) for each line, so padding between rows does not matter, and steps by the
  // pixel's full width: at 32 bits pixel 2 starts at byte 8, and its fourth byte is left out.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      for (int c = 0; c < 3; ++c) out.push_back(image.row(y)[x * image.bitsPerPixel() / 8 + c]);
  return out;
}

TEST(WriteJPEG, WritesAHEICWithItsPixelsAndMetadata) {
  HEICRecipe recipe;
  recipe.width = 96;
  recipe.height = 64;
  recipe.exif = cameraEXIF();
  recipe.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
  recipe.iccProfile = largeProfile();
  // Guards the fixture: a smaller profile would fit in one chunk, and the test would no longer
  // exercise splitting. 65519 is 65533 less the 14 bytes ahead of the profile data.
  ASSERT_GT(recipe.iccProfile.size(), 65519u);
  const ImageSource source = openSource(testing::makeHEIC(recipe));
  const auto image = source.createImage();
  ASSERT_TRUE(image);

  const std::vector<uint8_t> jpeg = writeJPEG(source, 0.95);
  const testing::DecodedJPEG decoded = testing::decodeJPEG(jpeg);
  EXPECT_EQ(decoded.width, 96);
  EXPECT_EQ(decoded.height, 64);
  ASSERT_EQ(decoded.components, 3);
  EXPECT_LT(meanAbsoluteDifference(decoded.pixels, packedRGB(*image)), 3.0);

  const Carried c = carried(jpeg);
  EXPECT_EQ(c.firstMarker, 0xE1) << "EXIF follows the start of image";
  EXPECT_FALSE(c.jfif);
  ASSERT_EQ(c.exif.size(), 1u);
  EXPECT_EQ(c.exif[0], cameraEXIF()) << "orientation 1 needs no change";
  ASSERT_EQ(c.xmp.size(), 1u);
  EXPECT_EQ(std::string(c.xmp[0].begin(), c.xmp[0].end()), recipe.xmp);
  // Division rounded up: 65519 bytes give 131037 / 65519 = 1 chunk, and one byte more gives 131038
  // / 65519 = 2.
  EXPECT_EQ(c.iccChunks, static_cast<int>((recipe.iccProfile.size() + 65518) / 65519));
  EXPECT_EQ(c.icc, image->iccProfile());
  EXPECT_EQ(c.icc, recipe.iccProfile);
}

TEST(WriteJPEG, KeepsStoredPixelsAndWritesTheOrientation) {
  // Orientations 6 and 8 are quarter turns, so on this oblong picture a writer that turned the
  // pixels would swap width and height. For 3 and 2 the size stays the same and the pixel
  // comparison has to show it.
  for (int orientation : {6, 3, 8, 2}) {
    HEICRecipe recipe;
    recipe.width = 64;
    recipe.height = 32;
    recipe.orientation = orientation;
    recipe.exif = cameraEXIF();
    const ImageSource source = openSource(testing::makeHEIC(recipe));
    // The EXIF block says 1 while the recipe says otherwise. This confirms that the source reports
    // the recipe's value, which the written block must then take over.
    ASSERT_EQ(source.properties()->orientation, orientation);
    const auto image = source.createImage();
    const std::vector<uint8_t> jpeg = writeJPEG(source, 0.9);
    const testing::DecodedJPEG decoded = testing::decodeJPEG(jpeg);
    EXPECT_EQ(decoded.width, image->width());
    EXPECT_EQ(decoded.height, image->height());
    EXPECT_LT(meanAbsoluteDifference(decoded.pixels, packedRGB(*image)), 4.0);
    const Carried c = carried(jpeg);
    ASSERT_EQ(c.exif.size(), 1u);
    EXPECT_EQ(exifOrientation(c.exif[0]), orientation);
    // Only the orientation value differs from the original EXIF.
    std::vector<uint8_t> expected = cameraEXIF();
    // The value sits at byte 30: 8 of header, 2 of entry count, 12 for the Make entry, then 8 of
    // tag, type and count. Changing cameraEXIF's layout moves it.
    expected[30] = static_cast<uint8_t>(orientation);
    EXPECT_EQ(c.exif[0], expected);
  }
}

TEST(WriteJPEG, AddsAMinimalEXIFWhenTheSourceHasNone) {
  for (int orientation : {1, 6}) {
    HEICRecipe recipe;
    recipe.orientation = orientation;
    const ImageSource source = openSource(testing::makeHEIC(recipe));
    ASSERT_TRUE(source.metadata().exif.empty());
    const Carried c = carried(writeJPEG(source, 0.8));
    ASSERT_EQ(c.exif.size(), 1u);
    EXPECT_EQ(exifOrientation(c.exif[0]), orientation);
    EXPECT_TRUE(c.xmp.empty());
  }
}

// Phones write EXIF blocks far larger than one APP1 segment; the copy keeps what fits, never a
// cut-off or broken block, and always the camera, the date and the orientation.
TEST(WriteJPEG, EXIFTooLargeForOneSegmentIsRewrittenToFit) {
  const auto phoneEXIF = [](size_t slack, size_t thumbnail, size_t makerNote) {
    testing::PhoneEXIFRecipe recipe;
    recipe.slackBytes = slack;
    recipe.thumbnailBytes = thumbnail;
    recipe.makerNoteBytes = makerNote;
    return testing::makePhoneEXIF(recipe);
  };
  // The sizes decide the outcome against a limit of 65527 bytes. "slack" fits once its 196608
  // unused bytes go, leaving about 21200. "slackAndThumbnail" still has 65000 + 1200 = 66200
  // without slack, so the thumbnail must go as well. In "makerNote" the 70000 bytes are too many
  // by themselves.
  const struct {
    const char* name;
    std::vector<uint8_t> exif;
    EXIFCarriage carriage;
    bool thumbnail;
    bool cameraKept;
  } cases[] = {
      {"fits", phoneEXIF(30000, 20000, 1200), EXIFCarriage::whole, true, true},
      {"slack", phoneEXIF(192 * 1024, 20000, 1200), EXIFCarriage::compacted, true, true},
      {"thumbnail", phoneEXIF(0, 90000, 1200), EXIFCarriage::withoutThumbnail, false, true},
      {"slackAndThumbnail", phoneEXIF(150000, 65000, 1200), EXIFCarriage::withoutThumbnail, false, true},
      {"makerNote", phoneEXIF(0, 0, 70000), EXIFCarriage::leftOut, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HEICRecipe recipe;
    recipe.orientation = 6;
    recipe.exif = c.exif;
    const ImageSource source = openSource(testing::makeHEIC(recipe));
    ASSERT_EQ(source.metadata().exif, c.exif);
    EXPECT_EQ(exifCarriage(source), c.carriage);

    const std::vector<uint8_t> jpeg = writeJPEG(source, 0.9);
    const Carried written = carried(jpeg);
    ASSERT_EQ(written.exif.size(), 1u);
    // 65533 bytes of segment data less the 6 of the EXIF signature.
    EXPECT_LE(written.exif[0].size(), 65527u);
    const std::optional<testing::EXIFContents> contents = testing::readEXIF(written.exif[0]);
    ASSERT_TRUE(contents) << "a well-formed block";
    EXPECT_EQ(exifOrientation(written.exif[0]), 6);
    EXPECT_EQ(!contents->thumbnail.empty(), c.thumbnail);
    const std::optional<testing::EXIFContents> original = testing::readEXIF(c.exif);
    // Identical bytes and the orientation check above can both hold only if the phone block
    // already stores 6, so recipe.orientation and that fixture have to change together.
    if (c.carriage == EXIFCarriage::whole) {
      EXPECT_EQ(written.exif[0], c.exif);
    }
    if (c.cameraKept) {
      EXPECT_EQ(testing::exifText(*contents, "0", 0x010F), "Orbisk");
      EXPECT_EQ(testing::exifText(*contents, "0", 0x0110), "Test Phone 12");
      EXPECT_EQ(testing::exifText(*contents, "exif", 0x9003), "2024:05:06 07:08:09");
      std::vector<testing::EXIFEntryValue> expected = original->entries;
      // Directory "1" describes the thumbnail, so its entries are expected to vanish along with
      // it.
      if (!c.thumbnail) std::erase_if(expected, [](const auto& entry) { return entry.directory == "1"; });
      EXPECT_EQ(contents->entries, expected) << "every other entry travels too";
    } else {
      EXPECT_EQ(contents->entries.size(), 1u) << "only the orientation";
    }
  }
}

TEST(WriteJPEG, QualityMapsOntoTheEncoderScale) {
  HEICRecipe recipe;
  recipe.width = 128;
  recipe.height = 96;
  const ImageSource source = openSource(testing::makeHEIC(recipe));
  const size_t low = writeJPEG(source, 0.0).size();  // clamped to 1
  const size_t middle = writeJPEG(source, 0.6).size();
  const size_t high = writeJPEG(source, 1.0).size();
  EXPECT_LT(low, middle);
  EXPECT_LT(middle, high);
  EXPECT_EQ(writeJPEG(source, -3.0).size(), low);
  EXPECT_EQ(writeJPEG(source, 7.0).size(), high);
}

// The quality search writes a HEIC's candidates from the pixels it decoded once: the bytes are
// those of writing from the photo itself.
TEST(WriteJPEG, FromTheDecodedPictureWritesTheSameBytes) {
  HEICRecipe heic;
  // Neither side is a multiple of 8, so the partial blocks at the right and bottom edges are
  // compared too.
  heic.width = 131;
  heic.height = 77;
  testing::JPEGRecipe gray;
  gray.color = testing::JPEGColor::gray;
  gray.width = 45;
  gray.height = 29;
  for (const std::vector<uint8_t>& photo : {testing::makeHEIC(heic), testing::makeJPEG(gray)}) {
    const ImageSource source = openSource(photo);
    const std::optional<RasterImage> picture = source.createImage();
    ASSERT_TRUE(picture);
    for (const double quality : {0.72, 0.95}) EXPECT_EQ(writeJPEG(source, *picture, quality), writeJPEG(source, quality));
  }
}

// A donor of metadata needs no picture: its metadata alone dresses a re-encoded picture exactly as
// the whole JPEG would.
TEST(WriteJPEG, TheMetadataAloneDressesAPictureAsTheWholeJPEGWould) {
  HEICRecipe carrying;
  carrying.exif = cameraEXIF();
  carrying.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
  carrying.iccProfile = largeProfile();
  HEICRecipe turned;
  turned.orientation = 6;
  testing::JPEGRecipe gray;
  gray.color = testing::JPEGColor::gray;
  const std::vector<uint8_t> picture = testing::makeJPEG({});
  for (const std::vector<uint8_t>& photo : {testing::makeHEIC(carrying), testing::makeHEIC(turned),
                                            testing::makeHEIC({}), testing::makeJPEG(gray)}) {
    const ImageSource source = openSource(photo);
    const std::optional<RasterImage> image = source.createImage();
    ASSERT_TRUE(image);
    const std::vector<uint8_t> metadata = writeJPEGMetadata(source, *image);
    const std::vector<uint8_t> whole = writeJPEG(source, *image, 1.0);
    // The quality and pixels of the whole JPEG must leave no trace: both donors have to give the
    // same bytes on the same picture.
    EXPECT_EQ(JPEGMetadata::transplant(metadata, picture), JPEGMetadata::transplant(whole, picture));
    // Compared directly as well, because the transplants would also match if transplanting dropped
    // the same segment from both.
    EXPECT_EQ(carried(metadata).exif, carried(whole).exif);
    EXPECT_EQ(carried(metadata).icc, carried(whole).icc);
  }
  HEICRecipe deep;
  deep.bitDepth = 10;
  const ImageSource deepSource = openSource(testing::makeHEIC(deep));
  const std::optional<RasterImage> deepImage = deepSource.createImage();
  // Decoding has to succeed first, so that the exception expected next comes from writing the
  // metadata.
  ASSERT_TRUE(deepImage);
  EXPECT_THROW(writeJPEGMetadata(deepSource, *deepImage), PhotoProcessingError);
}

TEST(WriteJPEG, WritesGrayJPEGSourcesAsGray) {
  testing::JPEGRecipe recipe;
  recipe.color = testing::JPEGColor::gray;
  const ImageSource source = openSource(testing::makeJPEG(recipe));
  const testing::DecodedJPEG decoded = testing::decodeJPEG(writeJPEG(source, 0.9));
  EXPECT_EQ(decoded.components, 1);
  EXPECT_EQ(decoded.width, recipe.width);
}

TEST(WriteJPEG, FailuresAreEncodingErrors) {
  HEICRecipe deep;
  deep.bitDepth = 10;
  testing::JPEGRecipe cmyk;
  cmyk.color = testing::JPEGColor::cmyk;
  // Each call opens its source itself. The undecodable bytes must still open, since openSource's
  // own exception is not the type caught below and would fail the test.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"16-bit", [&] { writeJPEG(openSource(testing::makeHEIC(deep)), 0.9); }},
      {"CMYK", [&] { writeJPEG(openSource(testing::makeJPEG(cmyk)), 0.9); }},
      {"undecodable", [&] { writeJPEG(openSource({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0}), 0.9); }},
      {"NaN quality", [&] { writeJPEG(openSource(testing::makeJPEG({})), std::numeric_limits<double>::quiet_NaN()); }},
  };
  for (const auto& [name, call] : cases) {
    try {
      call();
      ADD_FAILURE() << name << ": written";
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error, PhotoProcessingError::encoding()) << name;
    }
  }
}

TEST(WriteJPEG, RealPhotosKeepTheirSizeAndEXIF) {
  const std::filesystem::path folder = "/usr/share/backgrounds/mate/nature";
  int written = 0;
  for (const char* name : {"Blinds.jpg", "Storm.jpg"}) {
    const auto source = ImageSource::fromFile(folder / name);
    // A missing photo is passed over; one of the two is enough for the test to count as run.
    if (!source) continue;
    const std::vector<uint8_t> jpeg = writeJPEG(*source, 0.85);
    const auto reopened = ImageSource::fromBytes(std::make_shared<const std::vector<uint8_t>>(jpeg));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->status(), ImageSourceStatus::complete);
    EXPECT_EQ(reopened->properties()->pixelWidth, source->properties()->pixelWidth);
    EXPECT_EQ(reopened->properties()->pixelHeight, source->properties()->pixelHeight);
    // A source without EXIF is left out because the writer adds a minimal block of its own, which
    // would not equal the empty original.
    if (!source->metadata().exif.empty()) {
      EXPECT_EQ(reopened->metadata().exif, source->metadata().exif) << name;
    }
    ++written;
  }
  if (written == 0) GTEST_SKIP() << "no photos in " << folder;
}

}  // namespace
}  // namespace orbisk
