#include "OrbiskCore/preview/preview_loader.h"

#include <memory>
#include <utility>

#include "OrbiskCore/enhancement/noise_estimator.h"
#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/pipeline/photo_gate.h"
#include "OrbiskCore/platform/image_source.h"
#include "OrbiskCore/preview/preview_source.h"

namespace orbisk::PhotoEnhancer {

std::shared_ptr<PreviewSource> loadPreviewImage(const std::filesystem::path& path, const CancellationToken& token) {
  token.check();
  // A missing or unreadable file counts as no readable photo; what is no regular file at all
  // (a folder, a FIFO, a device) is told apart.
  std::optional<ImageSource> source;
  try {
    source = ImageSource::fromFile(path);
  } catch (const std::filesystem::filesystem_error&) {
    throw PhotoProcessingError::invalidJPEG();
  }
  if (!source) throw PhotoProcessingError::invalidJPEG();
  const PhotoKind kind = PhotoGate::admitForPreview(*source);

  // The whole picture is decoded now and kept: every enhancement and redraw works from it.
  JPEGDecodeTarget decoded;
  std::optional<RasterImage> image = source->createImage(decoded, &token);
  // A HEIC whose data is broken is refused as unreadable while decoding; one the decoder does not
  // support gets the reason Smart compression gives it.
  if (!image && kind == PhotoKind::heic) {
    throw PhotoProcessingError::unsupported(kHEICDeepOrTransparentMessage).withCause(decoded.failure);
  }
  if (!image) throw PhotoProcessingError::invalidJPEG().withCause(decoded.failure);

  const auto properties = source->properties();
  const int orientation = properties && properties->orientation ? *properties->orientation : 1;

  NoiseEstimate estimate = NoiseEstimator::assess(*image, token);
  return std::make_shared<PreviewSource>(std::move(*image), orientation, std::move(estimate));
}

}  // namespace orbisk::PhotoEnhancer
