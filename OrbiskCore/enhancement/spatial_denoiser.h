#pragma once

#include <cstdint>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/platform/raster_image.h"

namespace orbisk::SpatialDenoiser {

// How far the filter looks: a result pixel depends only on the source pixels at most this many
// rows and columns away (the search window's 4 plus the patch's 2), and on the image's edges where
// those are nearer. So a piece of a photo that reaches this far beyond a rectangle on every side
// that is not the photo's own edge gives exactly the whole photo's result inside the rectangle.
inline constexpr int kReach = 6;

// Removes noise from a whole photo with a non-local means filter (5 x 5 patches compared over a
// 9 x 9 search window), keeping edges.
//
// `image` must have 8 bits per component and an RGB or monochrome colour model. `strength` of 0
// or less (or not a number) returns `image` itself, untouched; values above 1 act as 1 and map to
// the filter strength h = min(strength, 1) * 20 + 1.5 code values.
//
// The result is a new image of the same size and colour profile: RGB images come back as 32-bit
// pixels (R, G, B, skipped byte), gray ones as 8-bit gray. Holds two packed 8-bit buffers of the
// image's size while it works.
//
// Throws CancellationError when `token` is cancelled before or during the work (the partial result
// is discarded), PhotoProcessingError::outOfMemory when its buffers cannot be allocated, and
// PhotoProcessingError::encoding for any other problem (an unsupported image, a failed thread). Runs on the calling thread plus at most three threads of its own;
// several images may be denoised at once.
RasterImage apply(const RasterImage& image, double strength, const CancellationToken& token);

}  // namespace orbisk::SpatialDenoiser

extern "C" {

// Asks whether a running ob_denoise should stop: nonzero means stop. Called with the `context`
// given to ob_denoise, possibly from several threads at once.
typedef int32_t (*ob_denoise_should_stop)(void* context);

// Filters a packed 8-bit pixel buffer (`channels` 1 = gray or 4 = R, G, B, fourth byte; rows of
// width * channels bytes, no padding) into `destination` of the same size with filter strength
// `h` in code values (1...64). The fourth byte of each pixel is copied unchanged.
//
// Returns 1 when the whole destination was written; 0 when an argument was rejected (nothing
// written: null or identical buffers, width or height below 1, other channel counts, h not finite
// or outside 1...64) or when the work failed (a thread or a working array could not be had); -1
// when `shouldStop` asked to stop (checked before any work, before each 128 x 128 tile and every 16
// rows within a tile; whole tiles are then left unwritten). `shouldStop` may be null.
// Uses the calling thread and at most three more.
int32_t ob_denoise(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height, int32_t channels,
                   ob_denoise_should_stop shouldStop, float h, void* context);

}  // extern "C"
