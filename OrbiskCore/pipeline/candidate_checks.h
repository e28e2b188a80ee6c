#pragma once

#include <cstdint>
#include <span>

#include "OrbiskCore/perceptual/quality_search.h"
#include "OrbiskCore/pipeline/helper_runner.h"

namespace orbisk {

// Whether the bytes are a complete, readable photo of width x height pixels, read where they lie
// (nothing is copied). Throws PhotoProcessingError::encoding when they cannot be read at all: an
// encoding that is not a photo is a failed encoding, never a smaller result.
bool dimensionsMatch(std::span<const uint8_t> bytes, int64_t width, int64_t height);

// `candidate` when its bytes are a complete, readable photo of width x height pixels. Throws
// PhotoProcessingError::encoding for one that is empty, unreadable or of another size.
CandidateBytes checkedCandidate(CandidateBytes candidate, int64_t width, int64_t height);

// The candidate an encoder run made, with its baseline twin when the tool wrote one. Throws
// PhotoProcessingError::encoding, with how the tool ended as its cause, when it made nothing.
CandidateBytes encodedCandidate(ToolOutput output);

}  // namespace orbisk
