#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/perceptual/quality_search.h"
#include "OrbiskCore/platform/image_source.h"

namespace orbisk {

// The photo as the Smart stage sees it.
struct SmartSearchInput {
  const std::vector<uint8_t>& original;
  std::span<const uint8_t> image;  // what the tools are given: the original without padding
  const ImageSource& source;
  bool isJPEG;
  int64_t width;
  int64_t height;
  const std::optional<std::filesystem::path>& encoder;
};

// The Smart stage: decodes the reference, makes its fingerprint and runs the quality search with
// up to `concurrentEncodes` probes at once. Nothing when the picture cannot be measured (more than
// 8 bits, CMYK...): the baseline stands. Raises invalidJPEG when the reference cannot be decoded,
// and the errors of the fingerprint and the search.
std::optional<QualitySearchResult> smartSearch(const SmartSearchInput& photo, int concurrentEncodes,
                                               const CancellationToken& token);

}  // namespace orbisk
