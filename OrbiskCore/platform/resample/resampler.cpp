#include "OrbiskCore/platform/resample/resampler.h"

#include <climits>
#include <cstring>

// The resizer is compiled privately into this file (static functions), so that no other part of
// the program can clash with its symbols.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace orbisk {

bool resampleHighQuality(const PixelBlock& source, uint8_t* destination, int width, int height,
                         size_t destinationStride) {
  if (source.data == nullptr || destination == nullptr || source.width < 1 || source.height < 1 || width < 1 ||
      height < 1)
    return false;
  if (source.pixelBytes < 1 || source.pixelBytes > STBIR_MAX_CHANNELS || source.stride > INT_MAX ||
      destinationStride > INT_MAX)
    return false;
  // STBIR_FILTER_DEFAULT is Mitchell for shrinking and Catmull-Rom for enlarging, per axis.
  // The samples are resampled as stored (sRGB-encoded), as a 2-D drawing library does.
  return stbir_resize(source.data, source.width, source.height, static_cast<int>(source.stride), destination, width,
                      height, static_cast<int>(destinationStride), STBIR_TYPE_UINT8,
                      static_cast<int>(source.pixelBytes), STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                      STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR,
                      nullptr) != 0;
}

void resampleNearest(const PixelBlock& source, uint8_t* destination, int width, int height,
                     size_t destinationStride) {
  for (int y = 0; y < height; ++y) {
    // The centre of destination row y, (y + 0.5) * sh / h, rounded down, in integers.
    const int64_t sy = ((2 * int64_t{y} + 1) * source.height) / (2 * int64_t{height});
    const uint8_t* sourceRow = source.data + source.stride * static_cast<size_t>(sy);
    uint8_t* out = destination + destinationStride * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x) {
      const int64_t sx = ((2 * int64_t{x} + 1) * source.width) / (2 * int64_t{width});
      std::memcpy(out + source.pixelBytes * static_cast<size_t>(x), sourceRow + source.pixelBytes * static_cast<size_t>(sx),
                  source.pixelBytes);
    }
  }
}

}  // namespace orbisk
