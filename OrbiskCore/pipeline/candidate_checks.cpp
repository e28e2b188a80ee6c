#include "OrbiskCore/pipeline/candidate_checks.h"

#include <utility>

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

CandidateBytes encodedCandidate(ToolOutput output) {
  if (!output.bytes) throw PhotoProcessingError::encoding().withCause(std::move(*output.cause));
  CandidateBytes::Bytes twin;
  if (output.baselineTwin) twin = std::make_shared<const std::vector<uint8_t>>(std::move(*output.baselineTwin));
  return CandidateBytes(std::make_shared<const std::vector<uint8_t>>(std::move(*output.bytes)), std::move(twin));
}

}  // namespace orbisk
