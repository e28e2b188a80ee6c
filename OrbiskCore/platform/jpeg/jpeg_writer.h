#pragma once

#include <cstdint>
#include <vector>

#include "OrbiskCore/platform/image_source.h"

namespace orbisk {

// How the source's EXIF travels into a written JPEG, whose one APP1 segment holds at most
// 65527 bytes of it.
enum class EXIFCarriage {
  whole,             // as it is (with the orientation set)
  compacted,         // rewritten with only what its directories reference
  withoutThumbnail,  // rewritten, and the embedded thumbnail left out
  leftOut,           // too large even so: only a minimal block with the orientation is written
};

// Writes image 0 of `source` as a JPEG at `quality` 0...1 (mapped to 1...100), carrying its EXIF,
// XMP (as extended XMP when larger than one segment, jpegXMPSegments) and colour profile as JPEG
// segments. Pixels stay in stored orientation; the EXIF orientation
// tag says how to show them upright (a minimal EXIF segment is added when the source has none).
// EXIF too large for one segment is carried as exifCarriage() says; never truncated.
// Throws PhotoProcessingError::encoding on any failure; never returns partial data.
std::vector<uint8_t> writeJPEG(const ImageSource& source, double quality);
// The same with image 0 of `source` already decoded (as createImage() decodes it): the same bytes,
// without decoding the source again.
std::vector<uint8_t> writeJPEG(const ImageSource& source, const RasterImage& image, double quality);

// The metadata writeJPEG(source, image, quality) writes, without the picture: the start-of-image
// marker, the same EXIF, XMP and colour-profile segments byte for byte, then end-of-image. What a
// metadata transplant takes from a donor, made without encoding a pixel. Throws what writeJPEG
// throws for the metadata and the image's layout.
std::vector<uint8_t> writeJPEGMetadata(const ImageSource& source, const RasterImage& image);

// What writeJPEG does with the source's EXIF (a source whose EXIF cannot be written at all makes
// writeJPEG throw; it counts as whole here).
EXIFCarriage exifCarriage(const ImageSource& source);

}  // namespace orbisk
