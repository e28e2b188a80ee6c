#pragma once

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/noise_estimate.h"
#include "OrbiskCore/platform/raster_image.h"

namespace orbisk::NoiseEstimator {

// Measures the noise a photo carries, as a standard deviation in 8-bit sRGB code values.
//
// Examines a grid of at most 8 x 8 patches of 32 x 32 pixels spread evenly over the image (the
// first and last touching the edges), keeps those that are flat in red, green and blue (few
// clipped pixels, no structure and no correlated texture once a linear gradient is removed) and
// reports a low percentile of their noise levels. `sigma` is absent when the image cannot be
// judged: not 8-bit RGB or gray, smaller than 64 x 64 (both counts 0), or too few flat patches
// (counts filled, so callers can say how many were found).
//
// Checks `token` before each patch and throws CancellationError once it is cancelled; throws
// PhotoProcessingError::encoding when a patch cannot be drawn. Keeps no state; several images may
// be assessed at once on different threads.
NoiseEstimate assess(const RasterImage& image, const CancellationToken& token);

}  // namespace orbisk::NoiseEstimator
