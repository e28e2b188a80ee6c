#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

// A rectangle in image pixels.
struct PixelRect {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The image's own pixels inside `rect` (intersected with the image), sharing its buffer.
// Absent when the intersection is empty.
std::optional<RasterImage> cropped(const RasterImage& image, const PixelRect& rect);

// Layout of a destination buffer: 4 bytes R, G, B, skipped; or 1 gray byte.
enum class BitmapFormat { rgbx8, gray8 };
enum class Interpolation { none, high };

// Draws the whole image scaled to width x height into `destination` (rows top to bottom,
// `bytesPerRow` apart), converting its colours from its own colour space into sRGB (gray
// destination: sRGB-tone gray) with lcms2; 8-bit sRGB sources are copied without any rounding.
// `high` resamples the sRGB-encoded values: each destination pixel is the exact mean of the
// source area it covers when shrinking (area-correct, no ringing), Catmull-Rom when enlarging.
// `none` takes the source pixel under each destination centre. The same size is a plain copy.
// Gray sources give R = G = B. The skipped fourth byte and row padding are left as they were.
// Returns false when the image's colours cannot be converted (unsupported model, broken profile,
// profile of another model) or the destination is too small. Safe to call from many threads.
bool drawScaled(const RasterImage& image, BitmapFormat format, uint8_t* destination, int width, int height,
                size_t bytesPerRow, Interpolation interpolation);

// drawScaled() with `high` interpolation for an image handed over in bands of rows, top to bottom,
// so that the whole image never has to be held: the destination ends up exactly as drawScaled()
// of the whole image leaves it. Bands share the whole image's width, layout and colour profile.
// One instance draws one image on one thread.
class BandedDrawing {
 public:
  // `sourceWidth` x `sourceHeight` is the size of the whole image; the destination as in drawScaled().
  BandedDrawing(int sourceWidth, int sourceHeight, BitmapFormat format, uint8_t* destination, int width, int height,
                size_t bytesPerRow);
  ~BandedDrawing();
  BandedDrawing(const BandedDrawing&) = delete;
  BandedDrawing& operator=(const BandedDrawing&) = delete;

  // Draws the next band, whose first row is row `firstRow` of the whole image. Returns false (and
  // draws nothing more) where drawScaled() returns false.
  bool add(int firstRow, const RasterImage& band);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Draws the whole image with `high` interpolation into a fresh sRGB buffer of width * height * 4
// bytes in the layout of BitmapFormat::rgbx8 without row padding, the fourth byte left zero.
// Throws PhotoProcessingError::encoding when width or height is below 1 or the image cannot be
// drawn. Stateless; safe to call from any number of threads.
std::vector<uint8_t> renderedRGBX(const RasterImage& image, int width, int height);

// The image turned upright for an EXIF orientation 1...8 (anything else: unchanged).
RasterImage oriented(const RasterImage& image, int orientation);

}  // namespace orbisk
