#pragma once

// The EXIF Orientation tag of TIFF-structured EXIF data (the bytes after "Exif\0\0"): read, and
// written into a copy. Both byte orders; every offset is checked against the data.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orbisk {

// The EXIF Orientation tag (a SHORT in IFD0).
inline constexpr uint16_t kEXIFOrientationTag = 0x0112;

// The EXIF orientation 1...8 of `tiff`; absent when missing or out of range.
std::optional<int> exifOrientation(std::span<const uint8_t> tiff);

// A minimal little-endian EXIF block whose IFD0 holds only the Orientation tag.
std::vector<uint8_t> minimalEXIF(int orientation);

// `tiff` with its IFD0 Orientation tag set to `orientation` (1...8):
// - no EXIF at all: the minimal block;
// - an Orientation entry present: its value patched in place (both byte orders), nothing else
//   changes;
// - no entry and orientation 1 (the default meaning of a missing tag): unchanged;
// - no entry otherwise: IFD0 is copied to the end of the data with the entry added in tag order,
//   and the header points at the copy. Nothing else moves, so every offset in the data (the EXIF
//   and GPS directories, the thumbnail, maker notes) stays valid.
// Absent when `tiff` cannot be read and the orientation would have to change: the caller must
// then neither drop the original nor write a wrong orientation. Every read is bounds-checked.
std::optional<std::vector<uint8_t>> exifSettingOrientation(std::span<const uint8_t> tiff, int orientation);

}  // namespace orbisk
