/*
 * Denoising and sharpening run as two separate stages. filtered() denoises at once but only
 * records the sharpening parameters, which render() carries out later. apply() chains the two,
 * first settling an automatic strength because filtered() takes strengths as given.
 */
#include "OrbiskCore/enhancement/photo_enhancer.h"

#include <stdexcept>

#include "OrbiskCore/enhancement/noise_estimator.h"
#include "OrbiskCore/enhancement/spatial_denoiser.h"
#include "OrbiskCore/model/noise_estimate.h"
#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk::PhotoEnhancer {

RasterImage FilteredImage::render(int workers) const {
  if (!sharpening) return denoised;
  try {
    return sharpenLuminance(denoised, *sharpening, workers);
  } catch (const std::invalid_argument&) {
    // Only std::invalid_argument is translated, so callers see the module's own error type;
    // std::bad_alloc from the sharpener passes through unchanged.
    throw PhotoProcessingError::encoding();
  }
}

FilteredImage filtered(const RasterImage& image, const EnhancementOptions& options, const CancellationToken& token) {
  if (!image.is8BitRGBOrGray()) throw PhotoProcessingError::unsupported(kEnhanceFormatMessage);
  FilteredImage recipe{SpatialDenoiser::apply(image, options.noiseReduction(), token), std::nullopt};
  if (options.sharpening() > 0) recipe.sharpening = luminanceSharpening(options.sharpening());
  return recipe;
}

RasterImage apply(const RasterImage& image, const EnhancementOptions& options, const CancellationToken& token,
                  int workers) {
  token.check();
  EnhancementOptions working = options;
  if (working.autoNoiseReduction() && working.noiseReduction() > 0) {
    working = working.resolved(NoiseEstimator::assess(image, token));
  }
  // Tested after resolving, so an automatic strength that comes out as 0 with sharpening off also
  // returns the input. The negated comparisons make a NaN strength count as off.
  if (!(working.noiseReduction() > 0) && !(working.sharpening() > 0)) return image;

  // The recipe holds the denoised picture; rendering adds the sharpened one, and the recipe (with
  // its buffer) is gone when this returns, so only the result stays.
  RasterImage result = filtered(image, working, token).render(workers);
  if (result.width() != image.width() || result.height() != image.height()) throw PhotoProcessingError::encoding();
  return result;
}

}  // namespace orbisk::PhotoEnhancer
