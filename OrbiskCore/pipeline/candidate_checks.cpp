#include "OrbiskCore/pipeline/candidate_checks.h"

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/image_source.h"

namespace orbisk {

bool dimensionsMatch(const std::vector<uint8_t>& bytes, int64_t width, int64_t height) {
  return dimensionsMatch(std::make_shared<const std::vector<uint8_t>>(bytes), width, height);
}

bool dimensionsMatch(const std::shared_ptr<const std::vector<uint8_t>>& bytes, int64_t width, int64_t height) {
  const auto source = ImageSource::fromBytes(bytes);
  if (!source || source->status() != ImageSourceStatus::complete) throw PhotoProcessingError::encoding();
  const auto properties = source->properties();
  if (!properties) throw PhotoProcessingError::encoding();
  return properties->pixelWidth == width && properties->pixelHeight == height;
}

}  // namespace orbisk
