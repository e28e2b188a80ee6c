#include "OrbiskCore/pipeline/candidate_decoder.h"

namespace orbisk {

std::optional<bool> CandidateDecoder::measure(const CandidateBytes& candidate, const PerceptualQuality& fingerprint) {
  const std::lock_guard turn(turn_);

  // Nobody else may still see the buffer's pixels when they are overwritten.
  if (pixels_ && pixels_.use_count() > 1) pixels_.reset();
  JPEGDecodeTarget target;
  target.pixels = pixels_;
  std::optional<RasterImage> decoded = decode_(candidate, target);
  pixels_ = target.pixels;
  if (!decoded) return std::nullopt;
  return fingerprint.accepts(*decoded);
}

}  // namespace orbisk
