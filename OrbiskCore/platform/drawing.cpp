/*
 * Crops images without copying pixels and draws them, scaled and converted to sRGB, into a
 * caller's buffer. renderedRGBX() goes through drawScaled(), which hands the whole image to
 * BandedDrawing as a single band, so whole and banded drawing share one path. For each band, add()
 * pulls converted rows from SRGBRows and either stores them directly, when source and destination
 * sizes match, or pushes them into a Resampler whose callback stores the finished rows. State
 * carries the next expected row and the resampler between calls, so bands must arrive in order and
 * without gaps.
 */
#include "OrbiskCore/platform/drawing.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <limits>
#include <memory>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/color/srgb_transform.h"
#include "OrbiskCore/platform/resample/resampler.h"

namespace orbisk {
namespace {

// Tests against the limit before adding, since signed overflow is undefined. A rectangle with x =
// 10 and the largest possible width thus ends at the int64_t maximum, which cropped() then cuts to
// the image's edge.
int64_t saturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
  return a + b;
}

size_t pixelBytes(const RasterImage& image) { return static_cast<size_t>(image.bitsPerPixel() / 8); }

// Nearest-neighbour sampling moves whole pixels without mixing them, so it can run before the
// colour conversion, which then only touches the pixels that were picked.
RasterImage pickNearest(const RasterImage& image, int width, int height) {
  const size_t bytes = pixelBytes(image);
  const size_t stride = static_cast<size_t>(width) * bytes;
  auto buffer = std::make_shared<std::vector<uint8_t>>(stride * static_cast<size_t>(height));
  resampleNearest(image.row(0), image.width(), image.height(), image.bytesPerRow(), bytes, buffer->data(), width, height,
                  stride);
  // Keeps the source's pixel layout and profile, because the picked pixels are still in the
  // source's colour space; only the size and the now unpadded row stride differ.
  RasterLayout layout = image.layout();
  layout.width = width;
  layout.height = height;
  layout.bytesPerRow = stride;
  return RasterImage(layout, std::move(buffer), 0, image.iccProfile());
}

}  // namespace

std::optional<RasterImage> cropped(const RasterImage& image, const PixelRect& rect) {
  if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
  // Clamps both edges separately, so a part hanging outside shortens the crop instead of shifting
  // it: x = -10 with width 30 on an image 100 wide gives x0 = 0 and x1 = 20.
  const int64_t x0 = std::max<int64_t>(rect.x, 0);
  const int64_t y0 = std::max<int64_t>(rect.y, 0);
  const int64_t x1 = std::min<int64_t>(saturatingAdd(rect.x, rect.width), image.width());
  const int64_t y1 = std::min<int64_t>(saturatingAdd(rect.y, rect.height), image.height());
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  RasterLayout layout = image.layout();
  layout.width = static_cast<int>(x1 - x0);
  layout.height = static_cast<int>(y1 - y0);
  // Counts from the image's own offset, so a crop of a crop lands correctly. The layout keeps the
  // source's bytesPerRow, which makes each row step over the pixels outside the crop.
  const size_t offset = image.offset() + image.bytesPerRow() * static_cast<size_t>(y0) +
                        pixelBytes(image) * static_cast<size_t>(x0);
  return RasterImage(layout, image.buffer(), offset, image.iccProfile());
}

struct BandedDrawing::State {
  State(int sourceWidth, int sourceHeight, BitmapFormat format, uint8_t* destination, int width, int height,
        size_t bytesPerRow)
      : sourceWidth(sourceWidth),
        sourceHeight(sourceHeight),
        format(format),
        destination(destination),
        width(width),
        height(height),
        bytesPerRow(bytesPerRow) {}

  int sourceWidth;
  int sourceHeight;
  BitmapFormat format;
  uint8_t* destination;
  int width;
  int height;
  size_t bytesPerRow;
  bool failed = false;
  int nextRow = 0;
  int channels = 0;
  std::optional<Resampler> resampler;  // made with the first band, once the channels are known

  // Writes one finished row of sRGB samples (any type convertible to a byte value) into the
  // destination layout; gray samples fill R, G and B alike.
  template <typename Sample>
  void store(int y, const Sample* samples, size_t stride) {
    const auto byte = [](Sample value) -> uint8_t {
      // Resampled values are rounded and then clamped, as Catmull-Rom can overshoot the byte
      // range: 263.4 becomes 255 and -4.2 becomes 0. Byte samples skip this and pass through
      // exactly.
      if constexpr (std::is_floating_point_v<Sample>)
        return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
      else
        return static_cast<uint8_t>(value);
    };
    uint8_t* out = destination + bytesPerRow * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x, samples += stride) {
      if (format == BitmapFormat::gray8) {
        out[x] = byte(samples[0]);
      } else {
        uint8_t* pixel = out + 4 * static_cast<size_t>(x);
        pixel[0] = byte(samples[0]);
        pixel[1] = byte(samples[channels == 3 ? 1 : 0]);
        pixel[2] = byte(samples[channels == 3 ? 2 : 0]);
      }
    }
  }
};

BandedDrawing::BandedDrawing(int sourceWidth, int sourceHeight, BitmapFormat format, uint8_t* destination, int width,
                             int height, size_t bytesPerRow)
    : state_(std::make_unique<State>(sourceWidth, sourceHeight, format, destination, width, height, bytesPerRow)) {}

BandedDrawing::~BandedDrawing() = default;

bool BandedDrawing::add(int firstRow, const RasterImage& band) {
  State& s = *state_;
  // A band out of order or of the wrong size is refused without setting `failed`, so the expected
  // band can still follow. With 100 source rows in bands of 40, firstRow must be 0, 40 and 80, the
  // last band holding 20 rows.
  if (s.failed || firstRow != s.nextRow || band.width() != s.sourceWidth || firstRow + band.height() > s.sourceHeight)
    return false;
  auto rows = SRGBRows::make(band, s.format == BitmapFormat::rgbx8 ? SRGBTarget::rgb8 : SRGBTarget::gray8);
  if (!rows) {
    s.failed = true;
    return false;
  }
  s.channels = rows->channels();
  s.nextRow += band.height();
  if (s.sourceWidth == s.width && s.sourceHeight == s.height) {
    for (int y = 0; y < band.height(); ++y) s.store(firstRow + y, rows->row(y), rows->pixelStride());
    return true;
  }
  // Colours are converted one source row at a time, right before the row is resampled.
  if (!s.resampler) {
    // The callback keeps a reference to the State, which stays valid because the State lives on
    // the heap and owns the resampler. It numbers destination rows itself, so one band may finish
    // no row or several.
    s.resampler.emplace(s.sourceWidth, s.sourceHeight, s.width, s.height, s.channels,
                        [&s](int y, const float* samples) { s.store(y, samples, static_cast<size_t>(s.channels)); });
  }
  for (int y = 0; y < band.height(); ++y) s.resampler->addRow(rows->row(y), rows->pixelStride());
  return true;
}

bool drawScaled(const RasterImage& image, BitmapFormat format, uint8_t* destination, int width, int height,
                size_t bytesPerRow, Interpolation interpolation) {
  const size_t outputPixelBytes = format == BitmapFormat::rgbx8 ? 4 : 1;
  if (destination == nullptr || width < 1 || height < 1 ||
      bytesPerRow < static_cast<size_t>(width) * outputPixelBytes)
    return false;

  // Holds the picked image for the rest of the function, since `source` may point into it.
  std::optional<RasterImage> picked;
  const RasterImage* source = &image;
  if (interpolation == Interpolation::none && (image.width() != width || image.height() != height)) {
    picked = pickNearest(image, width, height);
    source = &*picked;
  }
  // Picked pixels are the same size as the destination: the drawing copies them.
  BandedDrawing drawing(source->width(), source->height(), format, destination, width, height, bytesPerRow);
  return drawing.add(0, *source);
}

std::vector<uint8_t> renderedRGBX(const RasterImage& image, int width, int height) {
  // Checked before the casts below, where a negative size would turn into a huge one.
  if (width < 1 || height < 1) throw PhotoProcessingError::encoding();
  const size_t bytesPerRow = static_cast<size_t>(width) * 4;
  // The zero fill is what leaves the fourth byte of each pixel zero, as drawing never writes it.
  std::vector<uint8_t> pixels(bytesPerRow * static_cast<size_t>(height), 0);
  if (!drawScaled(image, BitmapFormat::rgbx8, pixels.data(), width, height, bytesPerRow, Interpolation::high))
    throw PhotoProcessingError::encoding();
  return pixels;
}

}  // namespace orbisk
