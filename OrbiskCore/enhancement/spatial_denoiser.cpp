#include "OrbiskCore/enhancement/spatial_denoiser.h"

#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk::SpatialDenoiser {

RasterImage apply(const RasterImage& image, double strength, const CancellationToken& token) {
  token.check();
  if (!(strength > 0)) return image;
  throw PhotoProcessingError::encoding();
}

}  // namespace orbisk::SpatialDenoiser

extern "C" int32_t ob_denoise(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, ob_denoise_should_stop, float,
                              void*) {
  return 0;
}
