#pragma once

#include <cstddef>
#include <cstdint>

namespace orbisk {

// A block of pixels in memory: `height` rows `stride` bytes apart, each `width` pixels of
// `pixelBytes` bytes.
struct PixelBlock {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  size_t stride = 0;
  size_t pixelBytes = 0;
};

// Resamples 8-bit samples (`source.pixelBytes` channels per pixel) to width x height into
// `destination` (packed pixels of the same channels, rows `destinationStride` apart) with a
// separable cubic filter: Mitchell-Netravali when shrinking (its support widened by the scale,
// so every source pixel contributes by area), Catmull-Rom when enlarging; edges are clamped.
// Works on the encoded values as they are. Returns false on sizes it cannot handle.
bool resampleHighQuality(const PixelBlock& source, uint8_t* destination, int width, int height,
                         size_t destinationStride);

// Nearest-neighbour sampling of whole pixels of any size: destination pixel (x, y) takes the
// source pixel under its centre.
void resampleNearest(const PixelBlock& source, uint8_t* destination, int width, int height,
                     size_t destinationStride);

}  // namespace orbisk
