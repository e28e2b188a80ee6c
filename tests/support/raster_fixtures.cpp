#include "support/raster_fixtures.h"

#include <memory>
#include <utility>

namespace orbisk::testing {

RasterImage packedImage(int width, int height, int components, std::vector<uint8_t> pixels) {
  RasterLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bitsPerPixel = 8 * components;
  layout.bytesPerRow = static_cast<size_t>(width) * components;
  layout.colorModel = components == 1 ? ColorModel::monochrome : ColorModel::rgb;
  return RasterImage(layout, std::make_shared<const std::vector<uint8_t>>(std::move(pixels)));
}

}  // namespace orbisk::testing
