/*
 * Draws an image at a requested size into a packed pixel buffer, reporting bad sizes and failed
 * drawing alike as an encoding error.
 */
#include <cstdint>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/pipeline/perceptual_quality.h"
#include "OrbiskCore/platform/drawing.h"

namespace orbisk {

std::vector<uint8_t> PerceptualQuality::render(const RasterImage& image, int width, int height) {
  // Must precede the casts below, which would turn a negative size into a huge one.
  if (width < 1 || height < 1) throw PhotoProcessingError::encoding();
  const size_t bytesPerRow = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> pixels(bytesPerRow * static_cast<size_t>(height), 0);
  if (!drawScaled(image, BitmapFormat::rgbx8, pixels.data(), width, height, bytesPerRow, Interpolation::high))
    throw PhotoProcessingError::encoding();
  return pixels;
}

}  // namespace orbisk
