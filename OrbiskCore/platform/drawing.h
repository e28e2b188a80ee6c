#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

// A rectangle in image pixels.
struct PixelRect {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
};

// The image's own pixels inside `rect` (intersected with the image), sharing its buffer.
// Absent when the intersection is empty.
std::optional<RasterImage> cropped(const RasterImage& image, const PixelRect& rect);

// Layout of a destination buffer: 4 bytes R, G, B, skipped; or 1 gray byte.
enum class BitmapFormat { rgbx8, gray8 };
enum class Interpolation { none, high };

// Draws the whole image scaled to width x height into `destination` (rows top to bottom,
// `bytesPerRow` apart), converting its colours from its own colour space into sRGB (gray
// destination: sRGB-tone gray). `high` uses a high-quality resampler, area-correct when shrinking.
// Gray sources give R = G = B. The skipped fourth byte is left as it was.
// Returns false when the image's colours cannot be converted (unsupported model, broken profile).
bool drawScaled(const RasterImage& image, BitmapFormat format, uint8_t* destination, int width, int height,
                size_t bytesPerRow, Interpolation interpolation);

// The image turned upright for an EXIF orientation 1...8 (anything else: unchanged).
RasterImage oriented(const RasterImage& image, int orientation);

}  // namespace orbisk
