/*
 * Turns an encoder run's output into a candidate held in shared, immutable buffers, and checks a
 * candidate's image summary against the expected pixel size. A size mismatch is only a false
 * answer from the comparison; checkedCandidate raises it as the same encoding error as unreadable
 * bytes.
 */
#include "OrbiskCore/pipeline/candidate_checks.h"

#include <memory>
#include <optional>
#include <utility>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/image_source.h"

namespace orbisk {

bool dimensionsMatch(std::span<const uint8_t> bytes, int64_t width, int64_t height) {
  const std::optional<ImageSource::Summary> source = ImageSource::summarize(bytes);
  if (!source || source->status != ImageSourceStatus::complete) throw PhotoProcessingError::encoding();
  const std::optional<ImageProperties>& properties = source->properties;
  if (!properties) throw PhotoProcessingError::encoding();
  return properties->pixelWidth == width && properties->pixelHeight == height;
}

CandidateBytes checkedCandidate(CandidateBytes candidate, int64_t width, int64_t height) {
  // The empty test comes first because the size check dereferences the candidate.
  if (!candidate || !dimensionsMatch(*candidate, width, height)) throw PhotoProcessingError::encoding();
  return candidate;
}

CandidateBytes encodedCandidate(ToolOutput output) {
  // Output without bytes must carry a cause, which is dereferenced here without a test.
  if (!output.bytes) throw PhotoProcessingError::encoding().withCause(std::move(*output.cause));
  CandidateBytes::Bytes twin;
  if (output.baselineTwin) twin = std::make_shared<const std::vector<uint8_t>>(std::move(*output.baselineTwin));
  return CandidateBytes(std::make_shared<const std::vector<uint8_t>>(std::move(*output.bytes)), std::move(twin));
}

}  // namespace orbisk
