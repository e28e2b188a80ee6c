#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orbisk {

// The colour model of a raster image's colour space.
enum class ColorModel { rgb, monochrome, cmyk, other };

// How a pixel's alpha is stored; the values are those the design's gates compare against
// (none = 0, noneSkipLast = 5, noneSkipFirst = 6 count as opaque).
enum class AlphaInfo : int {
  none = 0,
  premultipliedLast = 1,
  premultipliedFirst = 2,
  last = 3,
  first = 4,
  noneSkipLast = 5,
  noneSkipFirst = 6,
  only = 7,
};

// Everything needed to read an image's bytes.
struct RasterLayout {
  int width = 0;
  int height = 0;
  int bitsPerComponent = 8;  // 8, or 16 (native-endian uint16 samples)
  int bitsPerPixel = 24;
  size_t bytesPerRow = 0;  // may exceed width * bitsPerPixel / 8 (padded rows)
  ColorModel colorModel = ColorModel::rgb;
  AlphaInfo alphaInfo = AlphaInfo::none;

  friend bool operator==(const RasterLayout&, const RasterLayout&) = default;
};

// A decoded, immutable raster image: a layout, a colour profile and a shared pixel buffer.
// Samples are in component order R, G, B (then alpha or a skipped byte), gray, or C, M, Y, K
// with 0 = no ink. Copies share the pixels; crops are views into the same buffer. Safe to read
// from any number of threads.
class RasterImage {
 public:
  // `pixels` must hold at least offset + bytesPerRow * (height - 1) + the row's sample bytes;
  // throws std::invalid_argument otherwise or when the layout is inconsistent.
  RasterImage(RasterLayout layout, std::shared_ptr<const std::vector<uint8_t>> pixels, size_t offset = 0,
              std::vector<uint8_t> iccProfile = {});

  const RasterLayout& layout() const { return layout_; }
  int width() const { return layout_.width; }
  int height() const { return layout_.height; }
  int bitsPerComponent() const { return layout_.bitsPerComponent; }
  int bitsPerPixel() const { return layout_.bitsPerPixel; }
  size_t bytesPerRow() const { return layout_.bytesPerRow; }
  ColorModel colorModel() const { return layout_.colorModel; }
  AlphaInfo alphaInfo() const { return layout_.alphaInfo; }
  // Bytes of one row that hold samples (without padding).
  size_t rowSampleBytes() const;
  bool is8BitRGBOrGray() const;

  // The embedded ICC profile; empty means sRGB (gray: the sRGB tone curve).
  const std::vector<uint8_t>& iccProfile() const { return iccProfile_; }

  // The image's data as its provider would hand it out: from the first pixel to the end of the
  // shared buffer. For a crop this is shorter than bytesPerRow * height when the crop ends at the
  // buffer's last row.
  std::span<const uint8_t> data() const;
  const uint8_t* row(int y) const;
  // The buffer shared by this image and its crops, and where this image starts in it.
  const std::shared_ptr<const std::vector<uint8_t>>& buffer() const { return pixels_; }
  size_t offset() const { return offset_; }

 private:
  RasterLayout layout_;
  std::shared_ptr<const std::vector<uint8_t>> pixels_;
  size_t offset_;
  std::vector<uint8_t> iccProfile_;
};

// An in-memory copy of the image's pixel data (as image.data() hands it out) wrapped as a new
// image with identical layout (row stride kept) and colour profile, so that many crops can be
// taken without decoding the file again. Throws PhotoProcessingError::encoding when the data is
// shorter than bytesPerRow * height. Safe to call from any number of threads.
RasterImage rasterized(const RasterImage& image);

}  // namespace orbisk
