#pragma once

#include <cstdint>
#include <vector>

#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

// The perceptual quality measure and search used by Smart compression.
class PerceptualQuality {
 public:
  // Draws the whole image, scaled with high-quality interpolation and converted to sRGB, into a
  // fresh buffer of width * height * 4 bytes: rows top to bottom without padding, bytes R, G, B
  // and a fourth byte that is never read (left zero). width and height are at least 1.
  // Throws PhotoProcessingError::encoding when the image cannot be drawn. Stateless; safe to call
  // from any number of threads.
  static std::vector<uint8_t> render(const RasterImage& image, int width, int height);

  // fingerprint, accepts and score follow
};

}  // namespace orbisk
