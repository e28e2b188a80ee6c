#pragma once

#include "OrbiskCore/platform/raster_image.h"

namespace orbisk::PhotoEnhancer {

// An in-memory copy of the image's pixel data (as image.data() hands it out) wrapped as a new
// image with identical layout (row stride kept) and colour profile, so that many crops can be
// taken without decoding the file again. Throws PhotoProcessingError::encoding when the data is
// shorter than bytesPerRow * height. Safe to call from any number of threads.
RasterImage rasterized(const RasterImage& image);

}  // namespace orbisk::PhotoEnhancer
