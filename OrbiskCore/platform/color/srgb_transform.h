#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

// What the colours of an image are converted into: packed 8-bit sRGB (3 bytes R, G, B) or
// 8-bit gray with the sRGB tone curve (1 byte).
enum class SRGBTarget { rgb8, gray8 };

// Reads an image row by row as 8-bit sRGB samples. Colour samples that already are sRGB (8-bit
// without a profile, or with a profile equivalent to sRGB or to the sRGB-tone gray) are handed
// out from the image itself, unchanged; everything else is converted with lcms2 (an empty
// profile means sRGB for RGB, the sRGB tone curve for gray, and a naive ink model for CMYK).
// Alpha and skipped bytes are ignored.
//
// Gray images always give 1 sample per pixel (their gray is R = G = B, whatever the target);
// RGB and CMYK images give 3 for rgb8 and 1 for gray8.
//
// One reader serves one thread; readers on the same image may run on many threads at once.
// Transforms come from a process-wide cache of recently used profiles, guarded by a mutex.
class SRGBRows {
 public:
  // Absent when the colours cannot be converted (unsupported model or layout, unreadable
  // profile, profile of another colour model than the pixels).
  static std::optional<SRGBRows> make(const RasterImage& image, SRGBTarget target);

  int channels() const { return channels_; }
  // Bytes from one pixel's samples to the next in the rows handed out.
  size_t pixelStride() const { return pixelStride_; }
  // The samples of row y (0 <= y < height), valid until the next call.
  const uint8_t* row(int y);

  struct Conversion;

 private:
  SRGBRows(const RasterImage& image, std::shared_ptr<const Conversion> conversion, int channels,
           size_t pixelStride, size_t offset);

  const RasterImage* image_;
  std::shared_ptr<const Conversion> conversion_;  // null: samples are read as they are
  int channels_;
  size_t pixelStride_;
  size_t offset_;
  std::vector<uint8_t> converted_;
  std::vector<uint8_t> scratch_;
};

}  // namespace orbisk
