#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "OrbiskCore/enhancement/luminance_sharpen.h"
#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/enhancement/spatial_denoiser.h"

namespace orbisk::PhotoEnhancer {
namespace {

// `rect` grown by `margin` on every side, then kept within the image.
PixelRect grownWithin(const PixelRect& rect, int64_t margin, const RasterImage& image) {
  const int64_t left = std::max<int64_t>(rect.x - margin, 0);
  const int64_t top = std::max<int64_t>(rect.y - margin, 0);
  const int64_t right = std::min<int64_t>(rect.x + rect.width + margin, image.width());
  const int64_t bottom = std::min<int64_t>(rect.y + rect.height + margin, image.height());
  return {left, top, std::max<int64_t>(right - left, 0), std::max<int64_t>(bottom - top, 0)};
}

}  // namespace

int enhancementReach(const EnhancementOptions& options) {
  int reach = 0;
  if (options.noiseReduction() > 0) reach += SpatialDenoiser::kReach;
  if (options.sharpening() > 0) reach += luminanceSharpeningReach(luminanceSharpening(options.sharpening()));
  return reach;
}

RasterImage applyToRegion(const RasterImage& image, const EnhancementOptions& options, const PixelRect& region,
                          const CancellationToken& token, int workers) {
  if (options.autoNoiseReduction() && options.noiseReduction() > 0) {
    throw std::invalid_argument("a region is enhanced with resolved options only");
  }
  const PixelRect wanted = grownWithin(region, 0, image);
  if (wanted.width <= 0 || wanted.height <= 0) throw std::invalid_argument("the region misses the image");

  // Each step reads its input at most its reach away, and repeats the edge pixels only at the
  // photo's own edges, which the piece shares: the piece's result is exact wherever the piece
  // still reaches that far, and that includes the whole region. Denoised pixels nearer an inner
  // edge of the piece than the denoiser's reach are wrong, but sharpening never reads them.
  const PixelRect outer = grownWithin(wanted, enhancementReach(options), image);
  const RasterImage enhanced = apply(*cropped(image, outer), options, token, workers);
  return *cropped(enhanced, PixelRect{wanted.x - outer.x, wanted.y - outer.y, wanted.width, wanted.height});
}

}  // namespace orbisk::PhotoEnhancer
