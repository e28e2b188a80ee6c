/*
 * Checks how exifSettingOrientation puts an orientation into TIFF data: it patches an entry that
 * exists, adds a directory when there is none, or builds a minimal block from nothing. TIFFBuilder
 * and camera() make the input, mostly in both byte orders, and record where the Make text and EXIF
 * directory lie. The results are read back through exifOrientation and tiffIFD0Integer, and where
 * the exact layout matters through the builder's own get().
 */
#include "OrbiskCore/platform/jpeg/exif_orientation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "OrbiskCore/platform/jpeg/tiff_reader.h"

namespace orbisk {
namespace {

// Builds TIFF data in either byte order.
struct TIFFBuilder {
  bool bigEndian;
  std::vector<uint8_t> bytes;

  explicit TIFFBuilder(bool big) : bigEndian(big) {
    // The byte-order mark replaces the whole vector, so it has to come before the puts. Together
    // they form the eight-byte header, with IFD0 at offset 8.
    bytes = big ? std::vector<uint8_t>{'M', 'M'} : std::vector<uint8_t>{'I', 'I'};
    put(42, 2);
    put(8, 4);
  }
  void put(uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      // Big-endian data takes the highest byte first: put(42, 2) appends 00 2A, or 2A 00 in
      // little-endian data.
      const int shift = 8 * (bigEndian ? size - 1 - i : i);
      bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
  }
  uint32_t get(size_t offset, int size) const {
    uint32_t value = 0;
    // Takes bytes from most to least significant, so little-endian data is read backwards from its
    // last byte. The offset is not checked, and callers must stay inside the data.
    for (int i = 0; i < size; ++i) value = value << 8 | bytes[offset + (bigEndian ? i : size - 1 - i)];
    return value;
  }
  void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put(tag, 2);
    put(type, 2);
    put(count, 4);
    // A single SHORT fills the first two bytes of the value field. In big-endian data 6 must be 00
    // 06 00 00; written as four bytes it would be 00 00 00 06 and read as 0.
    if (type == 3 && count == 1) {
      put(value, 2);
      put(0, 2);
    } else {
      put(value, 4);
    }
  }
};

// IFD0 at 8: Make (ASCII at an offset), optionally Orientation, the EXIF IFD pointer; then the
// next-IFD offset, the Make text and the EXIF IFD with one entry (ExposureTime pointing at a
// RATIONAL after it).
struct Sample {
  std::vector<uint8_t> tiff;
  size_t makeOffset;
  size_t exifIFDOffset;
};

// The pair is the entry's type and value, which lets a test store the orientation under a wrong
// type. Without a pair the tag is absent.
Sample camera(bool big, std::optional<std::pair<uint16_t, uint32_t>> orientation) {
  TIFFBuilder b(big);
  const uint32_t entries = orientation ? 3 : 2;
  // 38 for two entries and 50 for three, which puts the EXIF directory at 44 or 56.
  const size_t dataStart = 8 + 2 + entries * 12 + 4;
  const size_t makeOffset = dataStart;
  const size_t exifIFD = makeOffset + 6;  // "Canon\0"
  b.put(entries, 2);
  b.entry(0x010F, 2, 6, static_cast<uint32_t>(makeOffset));
  if (orientation) b.entry(0x0112, orientation->first, 1, orientation->second);
  b.entry(0x8769, 4, 1, static_cast<uint32_t>(exifIFD));
  b.put(0, 4);
  // The explicit length 6 includes the terminator. Without it the EXIF directory would begin one
  // byte before the offset already written for it.
  for (char c : std::string("Canon", 6)) b.bytes.push_back(static_cast<uint8_t>(c));
  b.put(1, 2);
  b.entry(0x829A, 5, 1, static_cast<uint32_t>(exifIFD + 2 + 12 + 4));
  b.put(0, 4);
  b.put(1, 4);
  b.put(250, 4);
  return {b.bytes, makeOffset, exifIFD};
}

TEST(ExifSettingOrientation, NoEXIFGivesAMinimalBlock) {
  const auto exif = exifSettingOrientation({}, 6);
  ASSERT_TRUE(exif);
  EXPECT_EQ(*exif, minimalEXIF(6));
  EXPECT_EQ(exifOrientation(*exif), 6);
  // Header 8, count 2, one entry 12 and next offset 4; the SHORT sits inside its entry.
  EXPECT_EQ(exif->size(), 26u);
}

TEST(ExifSettingOrientation, PatchesAnExistingEntryInPlace) {
  for (bool big : {false, true}) {
    const Sample sample = camera(big, std::pair<uint16_t, uint32_t>{3, 1});
    const auto exif = exifSettingOrientation(sample.tiff, 8);
    ASSERT_TRUE(exif);
    EXPECT_EQ(exifOrientation(*exif), 8) << big;
    ASSERT_EQ(exif->size(), sample.tiff.size());
    size_t differing = 0;
    // The sizes were asserted equal first, so the index is valid in both. From 1 to 8 only the low
    // byte of the SHORT differs.
    for (size_t i = 0; i < exif->size(); ++i) differing += (*exif)[i] != sample.tiff[i];
    EXPECT_EQ(differing, 1u) << "only the value byte changes";
  }
}

TEST(ExifSettingOrientation, RewritesAnEntryOfTheWrongTypeAsShort) {
  for (bool big : {false, true}) {
    // In big-endian data the LONG 3 is 00 00 00 03 but the SHORT 5 is 00 05 00 00, so type and
    // value have to change together.
    const Sample sample = camera(big, std::pair<uint16_t, uint32_t>{4, 3});  // LONG
    const auto exif = exifSettingOrientation(sample.tiff, 5);
    ASSERT_TRUE(exif);
    EXPECT_EQ(exifOrientation(*exif), 5);
    EXPECT_EQ(tiffIFD0Integer(*exif, 0x0112), 5u);
  }
}

TEST(ExifSettingOrientation, AddsTheEntryWithoutMovingAnythingElse) {
  for (bool big : {false, true}) {
    const Sample sample = camera(big, std::nullopt);
    const auto exif = exifSettingOrientation(sample.tiff, 6);
    ASSERT_TRUE(exif);
    EXPECT_EQ(exifOrientation(*exif), 6) << big;
    // Everything before the new directory is as it was, except the header's IFD0 offset.
    ASSERT_GT(exif->size(), sample.tiff.size());
    EXPECT_TRUE(std::equal(sample.tiff.begin() + 8, sample.tiff.end(), exif->begin() + 8));
    TIFFBuilder reader(big);
    // Replaces the header the constructor wrote; only the byte order is kept, so get() reads the
    // result in its own order.
    reader.bytes = *exif;
    const uint32_t ifd0 = reader.get(4, 4);
    // TIFF requires directories to begin on a word boundary.
    EXPECT_EQ(ifd0 % 2, 0u);
    ASSERT_EQ(reader.get(ifd0, 2), 3u);
    // Tags stay in ascending order, with the original entries' values untouched.
    EXPECT_EQ(reader.get(ifd0 + 2, 2), 0x010Fu);
    // Entry k starts at ifd0 + 2 + 12k and its value field eight bytes later, hence 14 and 26 for
    // the next two.
    EXPECT_EQ(reader.get(ifd0 + 2 + 8, 4), sample.makeOffset);
    EXPECT_EQ(reader.get(ifd0 + 14, 2), 0x0112u);
    EXPECT_EQ(reader.get(ifd0 + 26, 2), 0x8769u);
    EXPECT_EQ(reader.get(ifd0 + 26 + 8, 4), sample.exifIFDOffset);
    EXPECT_EQ(tiffIFD0Integer(*exif, 0x8769), sample.exifIFDOffset);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(exif->data() + sample.makeOffset)), "Canon");
  }
}

TEST(ExifSettingOrientation, LeavesDataAloneWhenTheDefaultNeedsNoTag) {
  const Sample sample = camera(false, std::nullopt);
  // A missing tag already means orientation 1, so the bytes come back unchanged.
  EXPECT_EQ(exifSettingOrientation(sample.tiff, 1), sample.tiff);
}

TEST(ExifSettingOrientation, UnreadableDataIsCarriedOnlyWhenNothingMustChange) {
  const std::vector<std::vector<uint8_t>> broken = {
      {'X', 'X', 0, 42, 0, 0, 0, 8},                  // no byte order
      {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0},            // IFD0 beyond the data
      {'I', 'I', 42, 0, 8, 0, 0, 0, 200, 0, 1, 2},    // more entries than bytes
      {'M', 'M', 0, 43, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0},  // not TIFF
      {'I', 'I', 42},
  };
  for (const auto& tiff : broken) {
    EXPECT_EQ(exifSettingOrientation(tiff, 1), tiff);
    // Orientation 3 would need an entry, and there is no readable directory to put it in, so no
    // value is returned.
    EXPECT_FALSE(exifSettingOrientation(tiff, 3));
  }
}

}  // namespace
}  // namespace orbisk
