#include "OrbiskCore/enhancement/spatial_denoiser.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "OrbiskCore/enhancement/denoise/nl_means.h"
#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk::SpatialDenoiser {

static_assert(kReach == denoise::kBorder, "a result pixel reads the padded tile's border, no further");

namespace {

// The cancellation query handed to ob_denoise: the token's flag, read under its lock, so that
// every worker thread may ask at once.
int32_t tokenIsCancelled(void* context) {
  if (context == nullptr) return 0;
  return static_cast<const CancellationToken*>(context)->isCancelled() ? 1 : 0;
}

// A sample composited over black, as drawing an image with alpha into an opaque bitmap does.
uint8_t overBlack(uint8_t value, uint8_t alpha, bool premultiplied) {
  if (premultiplied) return value;
  return static_cast<uint8_t>((value * alpha + 127) / 255);
}

// Where the colour and alpha bytes of one pixel lie.
struct PixelBytes {
  int colour;         // offset of the first colour byte
  int alpha;          // offset of the alpha byte, or -1
  bool premultiplied;
};

bool pixelBytes(const RasterImage& image, int colourCount, PixelBytes& bytes) {
  const int pixelSize = image.bitsPerPixel() / 8;
  bytes = {0, -1, false};
  if (pixelSize == colourCount) return image.alphaInfo() == AlphaInfo::none;
  if (pixelSize != colourCount + 1) return false;
  switch (image.alphaInfo()) {
    case AlphaInfo::noneSkipLast: return true;
    case AlphaInfo::noneSkipFirst: bytes.colour = 1; return true;
    case AlphaInfo::premultipliedLast: bytes = {0, colourCount, true}; return true;
    case AlphaInfo::last: bytes = {0, colourCount, false}; return true;
    case AlphaInfo::premultipliedFirst: bytes = {1, 0, true}; return true;
    case AlphaInfo::first: bytes = {1, 0, false}; return true;
    default: return false;
  }
}

}  // namespace

RasterImage apply(const RasterImage& image, double strength, const CancellationToken& token) {
  token.check();
  if (!(strength > 0)) return image;

  const bool gray = image.colorModel() == ColorModel::monochrome;
  const int channels = gray ? 1 : 4;
  if (image.bitsPerComponent() != 8) throw PhotoProcessingError::encoding();
  if (!gray && image.colorModel() != ColorModel::rgb) throw PhotoProcessingError::encoding();
  PixelBytes bytes{};
  if (!pixelBytes(image, gray ? 1 : 3, bytes)) throw PhotoProcessingError::encoding();

  const int width = image.width();
  const int height = image.height();
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
  if (static_cast<size_t>(height) > std::numeric_limits<size_t>::max() / rowBytes) {
    throw PhotoProcessingError::encoding();
  }
  const size_t size = rowBytes * static_cast<size_t>(height);

  std::vector<uint8_t> source;
  std::shared_ptr<std::vector<uint8_t>> destination;
  try {
    source.assign(size, 0);
    destination = std::make_shared<std::vector<uint8_t>>(size, 0);
  } catch (const std::bad_alloc&) {
    throw PhotoProcessingError::outOfMemory();
  } catch (const std::length_error&) {
    throw PhotoProcessingError::encoding();
  }

  // Draw the image in its own colour space into the packed layout: R, G, B and a skipped byte
  // (left zero), or one gray byte.
  const int pixelSize = image.bitsPerPixel() / 8;
  const int colourCount = gray ? 1 : 3;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = image.row(y);
    uint8_t* out = source.data() + static_cast<size_t>(y) * rowBytes;
    for (int x = 0; x < width; ++x, in += pixelSize, out += channels) {
      const uint8_t alpha = bytes.alpha >= 0 ? in[bytes.alpha] : 255;
      for (int c = 0; c < colourCount; ++c) {
        const uint8_t value = in[bytes.colour + c];
        out[c] = bytes.alpha >= 0 ? overBlack(value, alpha, bytes.premultiplied) : value;
      }
    }
  }

  const float h = static_cast<float>(std::min(strength, 1.0) * 20.0 + 1.5);
  const int32_t result = ob_denoise(source.data(), destination->data(), width, height, channels,
                                    tokenIsCancelled, h, const_cast<CancellationToken*>(&token));
  // Whatever the filter returned, a cancelled run ends as a cancelled run.
  token.check();
  if (result != 1) throw PhotoProcessingError::encoding();

  RasterLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bitsPerComponent = 8;
  layout.bitsPerPixel = channels * 8;
  layout.bytesPerRow = rowBytes;
  layout.colorModel = gray ? ColorModel::monochrome : ColorModel::rgb;
  layout.alphaInfo = gray ? AlphaInfo::none : AlphaInfo::noneSkipLast;
  try {
    return RasterImage(layout, std::move(destination), 0, image.iccProfile());
  } catch (const std::invalid_argument&) {
    throw PhotoProcessingError::encoding();
  }
}

}  // namespace orbisk::SpatialDenoiser

extern "C" int32_t ob_denoise(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height,
                              int32_t channels, ob_denoise_should_stop shouldStop, float h, void* context) {
  return orbisk::denoise::denoise(source, destination, width, height, channels, shouldStop, h, context,
                                  orbisk::denoise::bestKernels(), orbisk::denoise::kMostWorkers,
                                  nullptr);
}
