#include <cstring>
#include <memory>
#include <vector>

#include "OrbiskCore/platform/drawing.h"

namespace orbisk {
namespace {

// Where the upright pixel (x, y) comes from in the stored image of width w and height h, for the
// eight EXIF orientations. Orientations 5 to 8 swap width and height.
struct SourcePosition {
  int x;
  int y;
};

SourcePosition storedPosition(int orientation, int x, int y, int w, int h) {
  switch (orientation) {
    case 2:  // mirrored left to right
      return {w - 1 - x, y};
    case 3:  // turned 180 degrees
      return {w - 1 - x, h - 1 - y};
    case 4:  // mirrored top to bottom
      return {x, h - 1 - y};
    case 5:  // transposed: mirrored along the top-left to bottom-right diagonal
      return {y, x};
    case 6:  // shown turned 90 degrees clockwise
      return {y, h - 1 - x};
    case 7:  // transversed: mirrored along the other diagonal
      return {w - 1 - y, h - 1 - x};
    case 8:  // shown turned 90 degrees counter-clockwise
      return {w - 1 - y, x};
    default:
      return {x, y};
  }
}

}  // namespace

RasterImage oriented(const RasterImage& image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const bool swaps = orientation >= 5;
  const int w = image.width();
  const int h = image.height();
  RasterLayout layout = image.layout();
  layout.width = swaps ? h : w;
  layout.height = swaps ? w : h;
  const size_t pixelBytes = static_cast<size_t>(image.bitsPerPixel() / 8);
  layout.bytesPerRow = static_cast<size_t>(layout.width) * pixelBytes;
  auto buffer = std::make_shared<std::vector<uint8_t>>(layout.bytesPerRow * static_cast<size_t>(layout.height));
  for (int y = 0; y < layout.height; ++y) {
    uint8_t* out = buffer->data() + layout.bytesPerRow * static_cast<size_t>(y);
    for (int x = 0; x < layout.width; ++x) {
      const SourcePosition from = storedPosition(orientation, x, y, w, h);
      std::memcpy(out + pixelBytes * static_cast<size_t>(x), image.row(from.y) + pixelBytes * static_cast<size_t>(from.x),
                  pixelBytes);
    }
  }
  return RasterImage(layout, std::move(buffer), 0, image.iccProfile());
}

}  // namespace orbisk
