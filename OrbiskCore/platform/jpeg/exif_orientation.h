#pragma once

// Reads single values from the first image file directory (IFD0) of TIFF-structured metadata:
// EXIF (the Orientation tag) and the multi-picture index of an MPF segment (NumberOfImages).
// Both byte orders; every offset is checked against the data.

#include <cstdint>
#include <optional>
#include <span>

namespace orbisk {

// The EXIF Orientation tag (a SHORT in IFD0).
inline constexpr uint16_t kEXIFOrientationTag = 0x0112;

// The value of a SHORT or LONG entry `tag` with count 1 in IFD0 of `tiff` (which starts with the
// "II*\0" or "MM\0*" header). Absent when the structure is unreadable or the entry is missing.
std::optional<uint32_t> tiffIFD0Integer(std::span<const uint8_t> tiff, uint16_t tag);

// The EXIF orientation 1...8 of `tiff`; absent when missing or out of range.
std::optional<int> exifOrientation(std::span<const uint8_t> tiff);

}  // namespace orbisk
