#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

// What the colours of an image are converted into: packed 8-bit sRGB (3 bytes R, G, B) or
// 8-bit gray with the sRGB tone curve (1 byte).
enum class SRGBTarget { rgb8, gray8 };

// How an image's colour samples can be read as sRGB without any conversion.
struct SRGBSamples {
  int channels = 0;  // 3 (R, G, B) or 1 (gray)
  int offset = 0;    // byte offset of the first colour sample in a pixel
};

// The colour samples of `image` already are 8-bit sRGB (RGB) or sRGB-tone gray (monochrome)
// for `target`: an 8-bit image without a profile or with a profile equivalent to sRGB (or to the
// sRGB-tone gray). A gray image qualifies for either target (its gray is R = G = B).
// Absent when a conversion is needed.
std::optional<SRGBSamples> directSRGBSamples(const RasterImage& image, SRGBTarget target);

// Converts every pixel of `image` into `out` (rows `outBytesPerRow` apart, packed pixels).
// Gray images always give 1 byte per pixel (R = G = B), whatever `target` says; RGB and CMYK
// images give 3 bytes for rgb8 and 1 for gray8. The ICC profile drives the conversion (lcms2);
// an empty profile means sRGB (RGB), the sRGB tone curve (gray), or a naive ink model (CMYK).
// Alpha and skipped bytes are ignored. Returns false when the colours cannot be converted
// (unsupported model or layout, unreadable profile, profile of another colour model).
// Thread-safe: transforms come from a process-wide cache guarded by a mutex.
bool convertToSRGB(const RasterImage& image, SRGBTarget target, uint8_t* out, size_t outBytesPerRow);

// Bytes per converted pixel that convertToSRGB writes for `image` and `target`.
int convertedChannels(const RasterImage& image, SRGBTarget target);

}  // namespace orbisk
