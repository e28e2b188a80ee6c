#include "OrbiskCore/preview/preview_loader.h"

#include <memory>
#include <utility>

#include "OrbiskCore/enhancement/noise_estimator.h"
#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/image_source.h"
#include "OrbiskCore/platform/jpeg/jpeg_metadata.h"
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"
#include "OrbiskCore/platform/photo_limits.h"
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
  if (!source || source->status() != ImageSourceStatus::complete || source->count() < 1) {
    throw PhotoProcessingError::invalidJPEG();
  }
  const bool isJPEG = source->type() == ImageType::jpeg;
  // A JPEG counts its multi-picture extras as further images; those get the multi-image refusal below.
  if (!isJPEG && source->count() != 1) throw PhotoProcessingError::invalidJPEG();

  // The whole picture is decoded now and kept: every enhancement and redraw works from it.
  PhotoLimits::checkDecodable(*source);
  std::optional<RasterImage> image = source->createImage(&token);
  if (!image) throw PhotoProcessingError::invalidJPEG();

  if (isJPEG) {
    // Extra pictures (MPF images, gain maps, data appended after the primary image's end-of-image
    // marker) would be lost by the enhanced encode; padding after the image would not.
    const std::vector<uint8_t>& bytes = source->bytes();
    const std::optional<JPEGExtent> extent = jpegExtent(bytes);
    if (!extent) throw PhotoProcessingError::invalidJPEG();
    if (source->count() != 1 || JPEGMetadata::hasAuxiliaryImages(bytes) || extent->appendedData) {
      throw PhotoProcessingError::unsupported(kEnhanceMultiImageMessage);
    }
  }
  if (source->hasHDRGainMap()) throw PhotoProcessingError::unsupported(kEnhanceGainMapMessage);

  const auto properties = source->properties();
  const int orientation = properties && properties->orientation ? *properties->orientation : 1;

  NoiseEstimate estimate = NoiseEstimator::assess(*image, token);
  return std::make_shared<PreviewSource>(std::move(*image), orientation, std::move(estimate));
}

}  // namespace orbisk::PhotoEnhancer
