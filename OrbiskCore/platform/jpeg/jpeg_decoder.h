#pragma once

// JPEG decoding with libjpeg-turbo. Every libjpeg error is caught; a failure gives "absent".

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

enum class JPEGColorSpace { gray, rgb, cmyk };  // as decoded: YCbCr gives rgb, YCCK gives cmyk

struct JPEGHeader {
  int width = 0;
  int height = 0;
  JPEGColorSpace colorSpace = JPEGColorSpace::rgb;
  bool adobeInverted = false;  // an Adobe APP14 marker: CMYK samples are stored inverted
};

// The frame header as libjpeg reads it (jpeg_read_header); absent when libjpeg refuses it.
std::optional<JPEGHeader> readJPEGHeader(std::span<const uint8_t> jpeg);

// Most memory libjpeg may take for its own buffers (the coefficients of a progressive image).
inline constexpr long kMaxJPEGDecoderMemory = 1L << 31;

// Decodes the whole image in stored orientation: gray 8-bit, RGB 8-bit (24 bits per pixel), or CMYK
// 8-bit with 0 = no ink (Adobe-inverted samples are turned back). Refuses, before allocating pixels,
// an image of more than `maxPixels` pixels. `iccProfile` is kept with the image.
std::optional<RasterImage> decodeJPEG(std::span<const uint8_t> jpeg, std::vector<uint8_t> iccProfile,
                                      int64_t maxPixels);

}  // namespace orbisk
