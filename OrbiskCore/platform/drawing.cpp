#include "OrbiskCore/platform/drawing.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "OrbiskCore/platform/color/srgb_transform.h"
#include "OrbiskCore/platform/resample/resampler.h"

namespace orbisk {
namespace {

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
  resampleNearest(PixelBlock{image.row(0), image.width(), image.height(), image.bytesPerRow(), bytes}, buffer->data(),
                  width, height, stride);
  RasterLayout layout = image.layout();
  layout.width = width;
  layout.height = height;
  layout.bytesPerRow = stride;
  return RasterImage(layout, std::move(buffer), 0, image.iccProfile());
}

}  // namespace

std::optional<RasterImage> cropped(const RasterImage& image, const PixelRect& rect) {
  if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
  const int64_t x0 = std::max<int64_t>(rect.x, 0);
  const int64_t y0 = std::max<int64_t>(rect.y, 0);
  const int64_t x1 = std::min<int64_t>(saturatingAdd(rect.x, rect.width), image.width());
  const int64_t y1 = std::min<int64_t>(saturatingAdd(rect.y, rect.height), image.height());
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  RasterLayout layout = image.layout();
  layout.width = static_cast<int>(x1 - x0);
  layout.height = static_cast<int>(y1 - y0);
  const size_t offset = image.offset() + image.bytesPerRow() * static_cast<size_t>(y0) +
                        pixelBytes(image) * static_cast<size_t>(x0);
  return RasterImage(layout, image.buffer(), offset, image.iccProfile());
}

bool drawScaled(const RasterImage& image, BitmapFormat format, uint8_t* destination, int width, int height,
                size_t bytesPerRow, Interpolation interpolation) {
  const size_t outputPixelBytes = format == BitmapFormat::rgbx8 ? 4 : 1;
  if (destination == nullptr || width < 1 || height < 1 ||
      bytesPerRow < static_cast<size_t>(width) * outputPixelBytes)
    return false;
  const SRGBTarget target = format == BitmapFormat::rgbx8 ? SRGBTarget::rgb8 : SRGBTarget::gray8;

  std::optional<RasterImage> picked;
  const RasterImage* source = &image;
  if (interpolation == Interpolation::none && (image.width() != width || image.height() != height)) {
    picked = pickNearest(image, width, height);
    source = &*picked;
  }

  // Colours first, at the source's size: sRGB samples straight from the source when they
  // already are sRGB (no rounding through a transform), else a packed converted copy.
  PixelBlock samples;
  size_t colorOffset = 0;
  int colorChannels = 0;
  std::vector<uint8_t> converted;
  if (const auto direct = directSRGBSamples(*source, target)) {
    samples = PixelBlock{source->row(0), source->width(), source->height(), source->bytesPerRow(), pixelBytes(*source)};
    colorOffset = static_cast<size_t>(direct->offset);
    colorChannels = direct->channels;
  } else {
    colorChannels = convertedChannels(*source, target);
    const size_t stride = static_cast<size_t>(source->width()) * static_cast<size_t>(colorChannels);
    converted.resize(stride * static_cast<size_t>(source->height()));
    if (!convertToSRGB(*source, target, converted.data(), stride)) return false;
    samples = PixelBlock{converted.data(), source->width(), source->height(), stride,
                         static_cast<size_t>(colorChannels)};
  }

  // Then the size.
  std::vector<uint8_t> scaled;
  if (samples.width != width || samples.height != height) {
    const size_t stride = static_cast<size_t>(width) * samples.pixelBytes;
    scaled.resize(stride * static_cast<size_t>(height));
    if (!resampleHighQuality(samples, scaled.data(), width, height, stride)) return false;
    samples = PixelBlock{scaled.data(), width, height, stride, samples.pixelBytes};
  }

  for (int y = 0; y < height; ++y) {
    const uint8_t* in = samples.data + samples.stride * static_cast<size_t>(y) + colorOffset;
    uint8_t* out = destination + bytesPerRow * static_cast<size_t>(y);
    if (format == BitmapFormat::gray8) {
      for (int x = 0; x < width; ++x) out[x] = in[samples.pixelBytes * static_cast<size_t>(x)];
    } else if (colorChannels == 3) {
      for (int x = 0; x < width; ++x) {
        const uint8_t* pixel = in + samples.pixelBytes * static_cast<size_t>(x);
        out[4 * x] = pixel[0];
        out[4 * x + 1] = pixel[1];
        out[4 * x + 2] = pixel[2];
      }
    } else {
      for (int x = 0; x < width; ++x) {
        const uint8_t gray = in[samples.pixelBytes * static_cast<size_t>(x)];
        out[4 * x] = gray;
        out[4 * x + 1] = gray;
        out[4 * x + 2] = gray;
      }
    }
  }
  return true;
}

}  // namespace orbisk
