#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace orbisk {

// Whether the bytes are a complete, readable photo of width x height pixels. Throws
// PhotoProcessingError::encoding when they cannot be read at all: an encoding that is not a photo
// is a failed encoding, never a smaller result.
bool dimensionsMatch(const std::vector<uint8_t>& bytes, int64_t width, int64_t height);
bool dimensionsMatch(const std::shared_ptr<const std::vector<uint8_t>>& bytes, int64_t width, int64_t height);

}  // namespace orbisk
