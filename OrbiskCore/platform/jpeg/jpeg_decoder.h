#pragma once

// JPEG decoding with libjpeg-turbo. Every libjpeg error is caught; a broken file gives "absent".
// Scan data that ends before the picture does (libjpeg's premature-end warnings) counts as broken:
// the decode stops there instead of making up the rest of the picture.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/jpeg/jpeg_limits.h"
#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

class CancellationToken;

enum class JPEGColorSpace { gray, rgb, cmyk };  // as decoded: YCbCr gives rgb, YCCK gives cmyk

struct JPEGHeader {
  int width = 0;
  int height = 0;
  JPEGColorSpace colorSpace = JPEGColorSpace::rgb;
  bool adobeInverted = false;  // an Adobe APP14 marker: CMYK samples are stored inverted
  // What the image's DCT coefficients take in memory when they are all held at once (progressive
  // decoding, jpegtran): two bytes for each of the 64 coefficients of every block of every
  // component, rows of blocks rounded up to whole iMCU rows as libjpeg allocates them.
  uint64_t coefficientBytes = 0;
};

// The frame header as libjpeg reads it (jpeg_read_header); absent when libjpeg refuses it, and
// then, given `refusal`, what libjpeg said is put there.
std::optional<JPEGHeader> readJPEGHeader(std::span<const uint8_t> jpeg,
                                         std::optional<FailureCause>* refusal = nullptr);

// Decodes the whole image in stored orientation: gray 8-bit, RGB 8-bit (24 bits per pixel), or CMYK
// 8-bit with 0 = no ink (Adobe-inverted samples are turned back). Refuses, before allocating pixels,
// an image of more than `maxPixels` pixels, and stops at a scan beyond kMaxJPEGScans.
// `iccProfile` is kept with the image. With a token, the token is checked before every row of
// blocks the decoder consumes and every row it outputs: a cancelled token stops the decode within
// a small fraction of a second and raises CancellationError. Memory failures are raised too:
// PhotoProcessingError::outOfMemory when the system has none left, tooLarge when libjpeg's buffers
// would exceed kMaxJPEGMemory. Every other failure gives "absent".
std::optional<RasterImage> decodeJPEG(std::span<const uint8_t> jpeg, std::vector<uint8_t> iccProfile,
                                      int64_t maxPixels, const CancellationToken* token = nullptr);

// Where decodeJPEGInto() puts its pixels and what it reports besides them.
struct JPEGDecodeTarget {
  // The buffer the image's pixels are written to, resized to fit. Its old bytes are overwritten,
  // never cleared first: the decoder writes every byte. Absent: a new buffer. The image returned
  // shares it, so the caller may reuse it only once that image is gone.
  std::shared_ptr<std::vector<uint8_t>> pixels;
  // Set to the number of warnings libjpeg gave (corrupt data it stepped over and decoded anyway).
  int warnings = 0;
  // Set, when decoding gives "absent", to what the library that gave up said (libjpeg here; libheif
  // for a HEIC decoded through ImageSource); cleared otherwise.
  std::optional<FailureCause> failure;
};

// decodeJPEG() writing into `target`.
std::optional<RasterImage> decodeJPEGInto(std::span<const uint8_t> jpeg, std::vector<uint8_t> iccProfile,
                                          int64_t maxPixels, JPEGDecodeTarget& target,
                                          const CancellationToken* token = nullptr);

// Receives a decoded image a band of rows at a time, top to bottom: `band` is a RasterImage of the
// whole image's width holding rows firstRow ... firstRow + band.height() - 1 of an image
// `imageHeight` rows high, with the image's layout and colour profile. Its pixels are valid only
// during the call.
using JPEGBandSink = std::function<void(const RasterImage& band, int firstRow, int imageHeight)>;

// decodeJPEG() without a full-size buffer: the pixels are handed to `sink` in bands of a few rows
// as libjpeg produces them, so that a caller that only measures the picture never holds it whole.
// The bands hold exactly the samples decodeJPEG() gives. Returns false where decodeJPEG() gives
// "absent" (some bands may have been handed over by then) and raises what it raises; exceptions of
// the sink pass through.
bool decodeJPEGBands(std::span<const uint8_t> jpeg, const std::vector<uint8_t>& iccProfile, int64_t maxPixels,
                     const JPEGBandSink& sink, const CancellationToken* token = nullptr);

}  // namespace orbisk
