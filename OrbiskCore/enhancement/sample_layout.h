#pragma once

#include <cstddef>
#include <optional>

#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

// Where the colour samples of an 8-bit RGB or gray pixel lie: pixels are `pixelBytes` apart and
// their red (or gray) sample is `firstSample` bytes into the pixel, green and blue following.
// Alpha and skipped bytes are never read.
struct SampleLayout {
  size_t pixelBytes = 0;
  size_t firstSample = 0;
  bool gray = false;
};

// Absent unless the image has 8 bits per component and an RGB or monochrome colour model with
// room for its samples in every pixel.
inline std::optional<SampleLayout> sampleLayout(const RasterImage& image) {
  if (!image.is8BitRGBOrGray()) return std::nullopt;
  SampleLayout layout;
  layout.gray = image.colorModel() == ColorModel::monochrome;
  layout.pixelBytes = static_cast<size_t>(image.bitsPerPixel() / 8);
  const AlphaInfo alpha = image.alphaInfo();
  const bool alphaFirst =
      alpha == AlphaInfo::first || alpha == AlphaInfo::premultipliedFirst || alpha == AlphaInfo::noneSkipFirst;
  const size_t channels = layout.gray ? 1 : 3;
  // A leading alpha or skipped byte exists only when the pixel has room beyond its colour samples.
  layout.firstSample = alphaFirst && layout.pixelBytes > channels ? 1 : 0;
  if (layout.pixelBytes < layout.firstSample + channels) return std::nullopt;
  return layout;
}

}  // namespace orbisk
