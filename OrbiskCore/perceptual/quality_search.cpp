/*
 * Bisects a range of encoder qualities, moving one bound past each probed midpoint until the range
 * is empty or the probe budget is spent. The loop takes the midpoint from upcomingProbes and its
 * outcome from runProbe on the calling thread or, with more than one concurrent encode, from
 * ProbeScheduler. The bounds and the best bytes change separately: acceptance alone lowers hi,
 * while the bytes must also shrink to be replaced.
 */
#include "OrbiskCore/perceptual/quality_search.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/perceptual/probe_scheduler.h"

namespace orbisk {
// From [72, 99] the deciding quality is 85; acceptance leaves [72, 84] and so 78, rejection leaves
// [86, 99] and so 92. Zero can mean none because the searched qualities start at 72.
UpcomingProbes upcomingProbes(int lo, int hi, int probesMade) {
  UpcomingProbes upcoming;
  if (hi < lo || probesMade >= kMaxSearchProbes) return upcoming;
  const int quality = (lo + hi) / 2;
  upcoming.deciding = quality;
  // The deciding probe would use up the budget, so neither branch gets a successor.
  if (probesMade + 1 >= kMaxSearchProbes) return upcoming;
  if (quality - 1 >= lo) upcoming.ifAccepted = (lo + quality - 1) / 2;
  if (hi >= quality + 1) upcoming.ifRejected = (quality + 1 + hi) / 2;
  return upcoming;
}

CandidateBytes encodeCandidate(const QualityProbe& probe, int quality, const CancellationToken& token,
                               const EarlyCandidate& early) {
  CandidateBytes candidate = probe.encode(quality, token, early);
  if (!candidate) throw PhotoProcessingError::encoding();
  return candidate;
}

ProbeOutcome keptOutcome(const QualityProbe& probe, const CandidateBytes& candidate) {
  return ProbeOutcome{.accepted = true, .kept = probe.keep ? probe.keep(candidate) : *candidate};
}

CandidateBytes encodeFingerprintFirst(const std::function<CandidateBytes()>& encode,
                                      const std::function<const PerceptualQuality&()>& fingerprint) {
  try {
    return encode();
  } catch (...) {
    (void)fingerprint();
    // Reached only when fingerprint() returned normally; the encode's own error then goes on
    // unchanged.
    throw;
  }
}

ProbeOutcome runProbe(const QualityProbe& probe, int quality, const CancellationToken& token) {
  const CandidateBytes candidate = encodeCandidate(probe, quality, token, {});
  return probe.accepts(candidate, token) ? keptOutcome(probe, candidate) : ProbeOutcome{};
}

QualitySearchResult searchQuality(const QualityProbe& probe, std::optional<std::vector<uint8_t>> currentBest,
                                  const CancellationToken& token, int concurrentEncodes,
                                  const std::function<void(const std::vector<uint8_t>& best)>& onBest) {
  QualitySearchResult result;
  ProbeScheduler ahead(probe, token, std::max(concurrentEncodes, 1));
  int lo = kLowestSearchQuality;
  int hi = kHighestSearchQuality;
  for (;;) {
    const int made = static_cast<int>(result.probedQualities.size());
    const int quality = upcomingProbes(lo, hi, made).deciding;
    if (quality == 0) break;
    token.check();
    // The list's length is also the count of probes spent, read at the top of the next pass.
    result.probedQualities.push_back(quality);

    // Everything of a probe lives inside the probe, so a decoded picture is gone before the next
    // decision is taken.
    ProbeOutcome outcome = concurrentEncodes > 1 ? ahead.outcomeOf(lo, hi, made) : runProbe(probe, quality, token);
    if (outcome.accepted) {
      if (!currentBest || outcome.kept.size() < currentBest->size()) {
        currentBest = std::move(outcome.kept);
        result.replaced = true;
        if (onBest) onBest(*currentBest);
      }
      hi = quality - 1;
    } else {
      lo = quality + 1;
    }
    // Must follow the bound update, so that only probes outside the narrowed range are dropped.
    if (concurrentEncodes > 1) ahead.dropOutside(lo, hi);
  }
  if (currentBest) result.bestBytes = std::move(*currentBest);
  return result;
}

}  // namespace orbisk
