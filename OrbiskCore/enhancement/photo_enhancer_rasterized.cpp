#include <memory>
#include <vector>

#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk::PhotoEnhancer {

RasterImage rasterized(const RasterImage& image) {
  const auto data = image.data();
  const size_t needed = image.bytesPerRow() * static_cast<size_t>(image.height());
  // A view ending at its buffer's last row hands out less than whole padded rows; such an image
  // cannot be copied with its own layout.
  if (data.size() < needed) throw PhotoProcessingError::encoding();
  // Only the rows the image covers are copied: a crop's data runs on to the end of the buffer.
  auto copy = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(needed));
  try {
    return RasterImage(image.layout(), std::move(copy), 0, image.iccProfile());
  } catch (const std::invalid_argument&) {
    throw PhotoProcessingError::encoding();
  }
}

}  // namespace orbisk::PhotoEnhancer
