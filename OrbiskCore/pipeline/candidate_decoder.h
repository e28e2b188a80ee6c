#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/perceptual/perceptual_quality.h"
#include "OrbiskCore/perceptual/quality_search.h"
#include "OrbiskCore/platform/jpeg/jpeg_decoder.h"
#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

// Decodes one photo's candidates and measures them against its fingerprint, one candidate at a
// time, into one pixel buffer that every candidate of the photo reuses: the photo never holds more
// than one decoded candidate, and a large candidate costs no fresh allocation (page faults,
// clearing) after the first.
//
// One instance per photo; calls of measure() from several threads take turns.
class CandidateDecoder {
 public:
  // Decodes the candidate into the target's buffer; absent when it cannot be decoded.
  using Decode = std::function<std::optional<RasterImage>(const CandidateBytes& candidate, JPEGDecodeTarget& target)>;

  explicit CandidateDecoder(Decode decode) : decode_(std::move(decode)) {}
  CandidateDecoder(const CandidateDecoder&) = delete;
  CandidateDecoder& operator=(const CandidateDecoder&) = delete;

  // The fingerprint's answer for the decoded candidate; absent when it cannot be decoded. Raises
  // what accepts() raises. The decoded picture is gone when the call returns.
  std::optional<bool> measure(const CandidateBytes& candidate, const PerceptualQuality& fingerprint);

 private:
  Decode decode_;
  std::mutex turn_;
  std::shared_ptr<std::vector<uint8_t>> pixels_;  // guarded by turn_
};

}  // namespace orbisk
