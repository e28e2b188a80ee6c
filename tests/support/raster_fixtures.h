#pragma once

#include <cstdint>
#include <vector>

#include "OrbiskCore/platform/raster_image.h"

namespace orbisk::testing {

// An image of 8-bit samples in rows without padding: gray for 1 component, RGB for 3. `pixels`
// holds width x height x components samples.
RasterImage packedImage(int width, int height, int components, std::vector<uint8_t> pixels);

// Samples of a picture with structure for a denoiser's patches to tell apart (a soft gradient, a
// hard edge, a bright square) under Gaussian noise of `sigma`, so that its weights spread over the
// whole table: gray for 1 channel, RGB plus a fourth byte with a pattern of its own for 4.
std::vector<uint8_t> noisyPicture(int width, int height, int channels, double sigma, unsigned seed = 11);

}  // namespace orbisk::testing
