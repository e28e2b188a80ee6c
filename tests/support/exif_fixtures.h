#pragma once

// TIFF-structured EXIF blocks (the bytes after "Exif\0\0") as phones write them, and a strict
// reader that lists what a block holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orbisk::testing {

struct PhoneEXIFRecipe {
  bool bigEndian = false;
  std::string make = "Orbisk";
  std::string model = "Test Phone 12";
  std::string dateTimeOriginal = "2024:05:06 07:08:09";
  int orientation = 6;          // 0: no Orientation entry
  size_t makerNoteBytes = 1200;
  bool gps = true;
  size_t thumbnailBytes = 0;    // 0: no IFD1; else a JPEG of about this size
  size_t slackBytes = 0;        // unreferenced bytes between the directories and at the end
};

// IFD0 (Make, Model, Orientation, EXIF and GPS pointers), the EXIF directory (DateTimeOriginal,
// MakerNote, interoperability pointer), the interoperability and GPS directories, and IFD1 with a
// JPEG thumbnail when asked; the slack is spread in three gaps.
std::vector<uint8_t> makePhoneEXIF(const PhoneEXIFRecipe& recipe);

struct EXIFEntryValue {
  std::string directory;  // "0", "exif", "gps", "interop" or "1"
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> value;  // the value's bytes in the block's byte order
  friend bool operator==(const EXIFEntryValue&, const EXIFEntryValue&) = default;
};

struct EXIFContents {
  std::vector<EXIFEntryValue> entries;  // in directory order, pointer entries without their value
  std::vector<uint8_t> thumbnail;       // the JPEG that IFD1 points at; empty when none
};

// Everything a block holds; absent when any directory, value or thumbnail lies (even partly)
// outside the data, a value is misaligned, or the structure is otherwise broken.
std::optional<EXIFContents> readEXIF(const std::vector<uint8_t>& tiff);

// The text of an ASCII entry (without its terminating NUL); empty when missing.
std::string exifText(const EXIFContents& contents, const std::string& directory, uint16_t tag);

// The EXIF block of a JPEG's first "Exif\0\0" APP1 segment; empty when none.
std::vector<uint8_t> exifOfJPEG(const std::vector<uint8_t>& jpeg);

}  // namespace orbisk::testing
