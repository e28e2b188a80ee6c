#pragma once

// HEIC and HEIF reading with libheif: what the file holds, and the primary image decoded.
// Each call makes its own libheif context over the caller's bytes, so calls may run on any threads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/image_source.h"
#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

// Larger widths or heights are refused by libheif itself before it allocates anything.
inline constexpr int kMaxHEIFDimension = 1 << 16;

struct HEIFInfo {
  size_t topLevelImages = 0;
  int64_t storedWidth = 0;  // ispe: before rotation, mirroring and cropping
  int64_t storedHeight = 0;
  std::vector<std::string> auxiliaryTypes;  // of the primary image, alpha and depth left out
  ImageMetadata metadata;                   // Exif and XMP linked to the primary image
};

// Absent when libheif cannot read the file or finds no primary image; then, given `refusal`,
// what libheif said is put there.
std::optional<HEIFInfo> readHEIFInfo(std::span<const uint8_t> file, std::optional<FailureCause>* refusal = nullptr);

// The primary image in stored orientation (no rotation, mirroring or cropping): 8-bit RGB, or
// RGBA when it has alpha; 16 bits per component (full 0...65535 range) when its luma has more
// than 8 bits. Its ICC profile, or an nclx description turned into one (none for sRGB).
// Refuses images above `maxPixels` before decoding. PhotoProcessingError::outOfMemory when no
// memory is left for the pixels; PhotoProcessingError::invalidJPEG (with what libheif said) for
// coded data that cannot be decoded: corrupt data, or a sequence parameter set the decoder would
// refuse (checked first: the decoder would print about it). Every other failure gives "absent",
// and given `failure`, what libheif said, if it said anything, is put there.
std::optional<RasterImage> decodeHEIF(std::span<const uint8_t> file, int64_t maxPixels,
                                      std::optional<FailureCause>* failure = nullptr);

// The version of the libheif in use ("1.15.1"), read from the library (which this opens, as the
// first HEIF read would); absent when it cannot be opened.
std::optional<std::string> heifLibraryVersion();

// The TIFF bytes of a HEIF Exif item: it starts with a 4-byte big-endian offset from the end of
// that field to the TIFF header. Empty when the offset or the header is broken.
std::vector<uint8_t> tiffFromHEIFExif(std::span<const uint8_t> item);

}  // namespace orbisk
