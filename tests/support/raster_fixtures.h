#pragma once

#include <cstdint>
#include <vector>

#include "OrbiskCore/platform/raster_image.h"

namespace orbisk::testing {

// An image of 8-bit samples in rows without padding: gray for 1 component, RGB for 3. `pixels`
// holds width x height x components samples.
RasterImage packedImage(int width, int height, int components, std::vector<uint8_t> pixels);

}  // namespace orbisk::testing
