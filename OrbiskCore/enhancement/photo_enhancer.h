#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "OrbiskCore/enhancement/luminance_sharpen.h"
#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/enhancement_options.h"
#include "OrbiskCore/platform/drawing.h"
#include "OrbiskCore/platform/raster_image.h"

// The optional enhancements of a photo before Smart compression: noise reduction with the spatial
// denoiser, then luminance sharpening, and the raw pixel file that hands the result to
// orbisk-encode. Stateless: every operation works on its own buffers and may run on any number of
// threads at once (the denoiser adds up to three threads of its own).
namespace orbisk::PhotoEnhancer {

// The enhancements of one photo worked out up to the last step: the denoised picture (the input
// itself without noise reduction) and the luminance sharpening still to be applied to it.
struct FilteredImage {
  RasterImage denoised;
  std::optional<LuminanceSharpening> sharpening;

  // Applies what is still pending, all of it now, on the calling thread: the sharpened picture
  // (8-bit gray, or R, G, B and a skipped byte, in the image's own colour space), or `denoised`
  // itself when there is no sharpening. `workers` threads (the caller included) share the
  // sharpening, with the same result whatever their number. Throws PhotoProcessingError::encoding
  // when the picture cannot be rendered at its own size.
  RasterImage render(int workers = 1) const;
};

// Denoises with options.noiseReduction() and prepares sharpening with 0.8 x options.sharpening()
// and radius 1.0 (none when sharpening is 0 or less). Automatic noise reduction is not resolved
// here: the strength is used as it is.
// Throws PhotoProcessingError::unsupported(kEnhanceFormatMessage) unless the image has 8 bits per
// component and an RGB or monochrome colour model; the denoiser's errors (CancellationError,
// PhotoProcessingError::encoding) are passed on.
FilteredImage filtered(const RasterImage& image, const EnhancementOptions& options, const CancellationToken& token);

// The enhanced picture at the image's size: automatic noise reduction resolved from a noise
// estimate of this very image (when it is on with a maximum above 0), then filtered() and rendered.
// With nothing to apply it returns `image` itself (same buffer), without any format check.
// Throws CancellationError (checked on entry, inside the estimate and the denoiser), the noise
// estimator's errors, PhotoProcessingError::unsupported(kEnhanceFormatMessage) for pictures that
// are not 8-bit RGB or gray, and PhotoProcessingError::encoding when rendering fails or changes the
// size. Holds at most two full-size 8-bit buffers besides the input and the result. The denoiser
// starts threads of its own; `workers` (the calling thread included) share the sharpening, with
// the same result whatever their number.
RasterImage apply(const RasterImage& image, const EnhancementOptions& options, const CancellationToken& token,
                  int workers = 1);

// How far beyond a rectangle the enhancements with `options` look: noise reduction's reach plus
// sharpening's (0 for an edit that is off).
int enhancementReach(const EnhancementOptions& options);

// The rectangle `region` (stored pixels, intersected with the image) of apply(image, options):
// the same samples bit for bit, in the same layout, made from a piece of the photo that reaches
// enhancementReach(options) pixels beyond the rectangle, so a detail costs what its pixels cost,
// not what the photo's do. The result holds the rectangle's pixels alone (with nothing to apply,
// a crop that shares the image's buffer).
// `options` must have fixed strengths: automatic noise reduction decides its strength from the
// whole photo, so resolve the options with the photo's estimate first (std::invalid_argument
// otherwise, and for a region that misses the image). Throws what apply() throws; `workers` as
// there.
RasterImage applyToRegion(const RasterImage& image, const EnhancementOptions& options, const PixelRect& region,
                          const CancellationToken& token, int workers = 1);

// Writes the picture as a raw pixel file for orbisk-encode: rows top to bottom without header or
// padding, 1 gray byte per pixel for a gray picture, otherwise 3 bytes R, G, B, samples in the
// image's own colour space. The file is created (or emptied) at `path` and written 32 rows at a
// time; the token is checked before every band. Returns the encoder's pixel-format argument,
// "--gray" or "--rgb".
// Throws PhotoProcessingError::encoding for a picture that is not 8-bit RGB or gray,
// std::filesystem::filesystem_error (with the path) when the file cannot be created or written,
// and CancellationError. A failure leaves the partial file for the caller to remove; the file is
// closed on every path.
std::string writePixels(const RasterImage& image, const std::filesystem::path& path, const CancellationToken& token);

// Rows written per write call by writePixels.
inline constexpr int kPixelBandRows = 32;

// The image's pixels copied into a buffer of their own (see orbisk::rasterized in raster_image.h).
inline RasterImage rasterized(const RasterImage& image) { return orbisk::rasterized(image); }

namespace detail {

// writePixels, calling `afterBand` with the first row and the row count of every band once it is
// written, so that a test can see the bands and cancel between them.
using BandObserver = std::function<void(int firstRow, int rows)>;
std::string writePixels(const RasterImage& image, const std::filesystem::path& path, const CancellationToken& token,
                        const BandObserver& afterBand);

}  // namespace detail
}  // namespace orbisk::PhotoEnhancer
