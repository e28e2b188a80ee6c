#include "OrbiskCore/perceptual/quality_search.h"

#include <utility>

#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk {

QualitySearchResult searchQuality(const PerceptualQuality& fingerprint, const QualitySearchSteps& steps,
                                  std::optional<std::vector<uint8_t>> currentBest, const CancellationToken& token) {
  QualitySearchResult result;
  int lo = kLowestSearchQuality;
  int hi = kHighestSearchQuality;
  while (hi >= lo && static_cast<int>(result.probedQualities.size()) < kMaxSearchProbes) {
    token.check();
    const int quality = (lo + hi) / 2;
    result.probedQualities.push_back(quality);

    // Everything of this probe lives inside this scope, so a large decoded picture is gone
    // before the next encode starts.
    std::vector<uint8_t> candidate = steps.makeCandidate(quality);
    if (!steps.dimensionsMatch(candidate)) throw PhotoProcessingError::encoding();
    bool accepted = false;
    {
      const std::optional<RasterImage> decoded = steps.decode(candidate);
      if (!decoded) throw PhotoProcessingError::encoding();
      accepted = fingerprint.accepts(*decoded);
    }

    if (accepted) {
      std::vector<uint8_t> kept = steps.keep ? steps.keep(std::move(candidate)) : std::move(candidate);
      if (!currentBest || kept.size() < currentBest->size()) {
        currentBest = std::move(kept);
        result.replaced = true;
      }
      hi = quality - 1;
    } else {
      lo = quality + 1;
    }
  }
  if (currentBest) result.bestBytes = std::move(*currentBest);
  return result;
}

}  // namespace orbisk
