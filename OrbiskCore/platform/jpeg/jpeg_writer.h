#pragma once

#include <cstdint>
#include <vector>

#include "OrbiskCore/platform/image_source.h"

namespace orbisk {

// Writes image 0 of `source` as a JPEG at `quality` 0...1 (mapped to 1...100), carrying its EXIF,
// XMP and colour profile as JPEG segments. Pixels stay in stored orientation; the EXIF orientation
// tag says how to show them upright (a minimal EXIF segment is added when the source has none).
// Throws PhotoProcessingError::encoding on any failure; never returns partial data.
std::vector<uint8_t> writeJPEG(const ImageSource& source, double quality);

}  // namespace orbisk
