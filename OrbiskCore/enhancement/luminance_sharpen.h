#pragma once

#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

// Parameters of luminance sharpening: how much of the detail is added back, and the blur radius
// (the Gaussian's sigma) in pixels that separates detail from the rest.
struct LuminanceSharpening {
  float sharpness = 0;
  float radius = 0;

  friend bool operator==(const LuminanceSharpening&, const LuminanceSharpening&) = default;
};

// The sharpening a photo gets for a sharpening strength 0...1: sharpness 0.8 x strength (as a
// 32-bit float) and radius 1.0, whatever the strength.
LuminanceSharpening luminanceSharpening(double sharpening);

// How far sharpening looks: a result pixel depends only on the pixels at most this many rows and
// columns away (the blur's half width, 3 sigmas), and on the image's edges where those are nearer.
int luminanceSharpeningReach(const LuminanceSharpening& parameters);

// An unsharp mask on luma: Y' = Y + sharpness * (Y - blur(Y)), where blur is a Gaussian with
// sigma = radius over Y = 0.299 R + 0.587 G + 0.114 B, and the same difference Y' - Y is added to
// R, G and B, so hues stay as they were. Pixels beyond the edges repeat the edge pixels. Values are
// rounded half away from zero and clamped to 0...255, in the image's own colour space.
//
// `image` must have 8 bits per component and an RGB or monochrome colour model
// (std::invalid_argument otherwise). The result is a new image of the same size and colour profile:
// 8-bit gray for gray input, otherwise 32-bit pixels R, G, B and a skipped byte (set to 255).
// The only full-size buffer made is the result's; the blur works on a few rows at a time.
// `workers` (1...kMostSharpenWorkers, the calling thread included) split the rows into bands of at
// least 64 rows; the result is the same whatever their number. Throws std::bad_alloc when a
// band's rows cannot be had. Pure; safe to call from any number of threads.
inline constexpr int kMostSharpenWorkers = 4;
RasterImage sharpenLuminance(const RasterImage& image, const LuminanceSharpening& parameters, int workers = 1);

}  // namespace orbisk
