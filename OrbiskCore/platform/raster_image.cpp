/*
 * Checks once, on construction, that a layout fits its shared pixel buffer, so that the accessors
 * can use plain pointer arithmetic without checking again. An image is a window into that buffer:
 * the offset marks its first pixel and the stride leads from row to row. rasterized() goes through
 * the same constructor, giving the rows an image covers a buffer of their own that starts at
 * offset zero.
 */
#include "OrbiskCore/platform/raster_image.h"

#include <stdexcept>
#include <utility>

#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk {

RasterImage::RasterImage(RasterLayout layout, std::shared_ptr<const std::vector<uint8_t>> pixels, size_t offset,
                         std::vector<uint8_t> iccProfile)
    : layout_(layout), pixels_(std::move(pixels)), offset_(offset), iccProfile_(std::move(iccProfile)) {
  if (layout_.width < 1 || layout_.height < 1 || !pixels_) throw std::invalid_argument("empty raster image");
  if (layout_.bitsPerComponent != 8 && layout_.bitsPerComponent != 16)
    throw std::invalid_argument("unsupported bits per component");
  if (layout_.bitsPerPixel < layout_.bitsPerComponent || layout_.bitsPerPixel % 8 != 0)
    throw std::invalid_argument("unsupported bits per pixel");
  const size_t rowBytes = rowSampleBytes();
  if (layout_.bytesPerRow < rowBytes) throw std::invalid_argument("row stride shorter than a row");
  // The last row needs no padding: 10 pixels of 24 bits at a stride of 32 and a height of 4 need
  // 32 * 3 + 30 = 126 bytes, not 128.
  const size_t needed = layout_.bytesPerRow * static_cast<size_t>(layout_.height - 1) + rowBytes;
  // The offset is compared first because the unsigned subtraction would wrap around for an offset
  // beyond the buffer.
  if (offset_ > pixels_->size() || pixels_->size() - offset_ < needed)
    throw std::invalid_argument("pixel buffer shorter than the image");
}

size_t RasterImage::rowSampleBytes() const {
  return static_cast<size_t>(layout_.width) * static_cast<size_t>(layout_.bitsPerPixel / 8);
}

bool RasterImage::is8BitRGBOrGray() const {
  return layout_.bitsPerComponent == 8 &&
         (layout_.colorModel == ColorModel::rgb || layout_.colorModel == ColorModel::monochrome);
}

std::span<const uint8_t> RasterImage::data() const {
  return std::span<const uint8_t>(pixels_->data() + offset_, pixels_->size() - offset_);
}

// y is not checked and must lie in 0 to height - 1.
const uint8_t* RasterImage::row(int y) const {
  return pixels_->data() + offset_ + layout_.bytesPerRow * static_cast<size_t>(y);
}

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

}  // namespace orbisk
