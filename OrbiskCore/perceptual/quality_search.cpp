#include "OrbiskCore/perceptual/quality_search.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/perceptual/probe_scheduler.h"

namespace orbisk {
UpcomingProbes upcomingProbes(int lo, int hi, int probesMade) {
  UpcomingProbes upcoming;
  if (hi < lo || probesMade >= kMaxSearchProbes) return upcoming;
  const int quality = (lo + hi) / 2;
  upcoming.deciding = quality;
  if (probesMade + 1 >= kMaxSearchProbes) return upcoming;
  if (quality - 1 >= lo) upcoming.ifAccepted = (lo + quality - 1) / 2;
  if (hi >= quality + 1) upcoming.ifRejected = (quality + 1 + hi) / 2;
  return upcoming;
}

QualityProbe probeWith(std::function<const PerceptualQuality&()> fingerprint, QualitySearchSteps steps) {
  auto shared = std::make_shared<const QualitySearchSteps>(std::move(steps));
  auto measure = std::make_shared<const std::function<const PerceptualQuality&()>>(std::move(fingerprint));
  QualityProbe probe;
  probe.encode = [shared, measure](int quality, const CancellationToken& token) {
    CandidateBytes candidate;
    try {
      candidate = shared->makeCandidate(quality, token);
    } catch (...) {
      // A fingerprint that could not be made is the earlier failure: it is raised instead.
      (void)(*measure)();
      throw;
    }
    if (!candidate) throw PhotoProcessingError::encoding();
    return candidate;
  };
  probe.verdict = [shared, measure](const CandidateBytes& candidate, const CancellationToken& token) {
    if (!shared->dimensionsMatch(candidate)) throw PhotoProcessingError::encoding();
    const std::optional<bool> accepted = shared->measure(candidate, (*measure)(), token);
    if (!accepted) throw PhotoProcessingError::encoding();
    return *accepted;
  };
  // Each candidate's size is checked once: by the verdict on it, or here for the final candidate of
  // a probe whose early candidate got the verdict.
  const auto accepted = [shared](const CandidateBytes& candidate) {
    ProbeOutcome outcome;
    outcome.accepted = true;
    outcome.kept = shared->keep ? shared->keep(candidate) : *candidate;
    return outcome;
  };
  probe.keep = [shared, accepted](const CandidateBytes& candidate) {
    if (!shared->dimensionsMatch(candidate)) throw PhotoProcessingError::encoding();
    return accepted(candidate);
  };
  probe.judge = [verdict = probe.verdict, accepted](const CandidateBytes& candidate, const CancellationToken& token) {
    return verdict(candidate, token) ? accepted(candidate) : ProbeOutcome{};
  };
  if (shared->makeCandidateEarly) {
    probe.encodeEarly = [shared, measure](int quality, const CancellationToken& token,
                                          const QualityProbe::EarlyCandidate& early) {
      CandidateBytes candidate;
      try {
        candidate = shared->makeCandidateEarly(quality, token, early);
      } catch (...) {
        (void)(*measure)();
        throw;
      }
      if (!candidate) throw PhotoProcessingError::encoding();
      return candidate;
    };
  }
  return probe;
}

QualityProbe probeWith(const PerceptualQuality& fingerprint, QualitySearchSteps steps) {
  return probeWith([&fingerprint]() -> const PerceptualQuality& { return fingerprint; }, std::move(steps));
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
    result.probedQualities.push_back(quality);

    // Everything of a probe lives inside the probe, so a decoded picture is gone before the next
    // decision is taken.
    ProbeOutcome outcome = concurrentEncodes > 1 ? ahead.outcomeOf(lo, hi, made) : probe(quality, token);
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
    if (concurrentEncodes > 1) ahead.dropOutside(lo, hi);
  }
  if (currentBest) result.bestBytes = std::move(*currentBest);
  return result;
}

}  // namespace orbisk
