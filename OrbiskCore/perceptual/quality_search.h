#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/perceptual/perceptual_quality.h"
#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

// Encoder qualities tried by the search, and how many encodes it may spend.
inline constexpr int kLowestSearchQuality = 72;
inline constexpr int kHighestSearchQuality = 99;
inline constexpr int kMaxSearchProbes = 5;

// Encoded bytes held once and shared by everything that reads them (size check, decoder, kept
// result), never copied between the steps. Reads like a pointer to the bytes.
//
// A candidate may come with a baseline twin: the same quantised coefficients coded as a baseline
// JPEG, which decodes to exactly the pixels of the (progressive) bytes several times faster. Only
// the decoder reads it; the bytes are what is checked and kept.
class CandidateBytes {
 public:
  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

  CandidateBytes() = default;
  // Implicit, so that bytes alone make a candidate without a twin.
  CandidateBytes(Bytes bytes, Bytes baselineTwin = nullptr)
      : bytes_(std::move(bytes)), baselineTwin_(std::move(baselineTwin)) {}

  const Bytes& bytes() const { return bytes_; }
  // Absent when the candidate has no twin.
  const Bytes& baselineTwin() const { return baselineTwin_; }

  const std::vector<uint8_t>& operator*() const { return *bytes_; }
  const std::vector<uint8_t>* operator->() const { return bytes_.get(); }
  explicit operator bool() const { return bytes_ != nullptr; }

 private:
  Bytes bytes_;
  Bytes baselineTwin_;
};

// What one probe found out about one quality.
struct ProbeOutcome {
  bool accepted = false;
  // Accepted: the candidate as it would be kept (for a JPEG, with the original's metadata).
  std::vector<uint8_t> kept;
};

// One probe of one quality, in two halves.
struct QualityProbe {
  // Encodes the photo at `quality` (a whole number). `token` is the probe's own: it is cancelled
  // when the search no longer needs this quality, and counts as cancelled once the run is. Runs on
  // a thread of the search's own when probes run side by side, so it must be safe to call
  // concurrently for different qualities. Throws CancellationError, PhotoProcessingError::encoding
  // when nothing came out, and the encoder's errors.
  std::function<CandidateBytes(int quality, const CancellationToken& token)> encode;
  // Checks, decodes and measures an encoded candidate. When probes run side by side, called on
  // the search's one judge thread, one candidate at a time, so that a photo holds one decoder's
  // buffers at most. Throws PhotoProcessingError::encoding for a candidate of the
  // wrong size or one that cannot be decoded, and the errors of the measure.
  // `token` is the probe's own, as for encode: a judge whose probe is no longer needed may stop
  // early with CancellationError.
  std::function<ProbeOutcome(const CandidateBytes& candidate, const CancellationToken& token)> judge;

  // Optional, for candidates that can be judged before their encode has ended. `encodeEarly` encodes
  // like `encode`, and may call `early` on its own thread, at most once, with a candidate that
  // decodes to the final candidate's pixels and has its size, while it goes on making the final
  // one. `verdict` checks and measures such a candidate as `judge` does (same errors), telling
  // only whether it is accepted; `keep` checks an accepted final candidate's size, as the verdict
  // checked the early one's, and makes its outcome.
  using EarlyCandidate = std::function<void(CandidateBytes early)>;
  std::function<CandidateBytes(int quality, const CancellationToken& token, const EarlyCandidate& early)> encodeEarly;
  std::function<bool(const CandidateBytes& early, const CancellationToken& token)> verdict;
  std::function<ProbeOutcome(const CandidateBytes& candidate)> keep;

  // Both halves in a row on the calling thread.
  ProbeOutcome operator()(int quality, const CancellationToken& token) const {
    return judge(encode(quality, token), token);
  }
};

// How the photo being searched is encoded and checked, for probeWith().
struct QualitySearchSteps {
  // The photo encoded at `quality`, watching the probe's `token`. Throws on failure: the encoder
  // tool's or platform encoder's error, PhotoProcessingError::encoding when nothing came out, or
  // CancellationError.
  std::function<CandidateBytes(int quality, const CancellationToken& token)> makeCandidate;
  // Whether an encoded candidate has the photo's stored pixel size.
  std::function<bool(const CandidateBytes& candidate)> dimensionsMatch;
  // Whether the decoded candidate is accepted by `fingerprint`; absent when it cannot be read or
  // decoded. The decoded picture lives only inside this call. May stop with CancellationError once
  // the probe's `token` is cancelled.
  std::function<std::optional<bool>(const CandidateBytes& candidate, const PerceptualQuality& fingerprint,
                                    const CancellationToken& token)>
      measure;
  // What an accepted candidate becomes before it is compared with the best bytes (for a JPEG, the
  // original's metadata transplanted into it). Empty: the candidate as it is.
  std::function<std::vector<uint8_t>(const CandidateBytes& candidate)> keep;
  // Optional: makeCandidate that hands over, through `early`, a candidate that can be checked and
  // measured in the final one's stead before the final one is complete (QualityProbe::encodeEarly).
  std::function<CandidateBytes(int quality, const CancellationToken& token, const QualityProbe::EarlyCandidate& early)>
      makeCandidateEarly;
};

// The probe of the design: make the candidate, check its size (encoding when wrong), measure it
// against the fingerprint (encoding when it cannot be decoded), and keep it when accepted.
// `fingerprint` is asked for only once a candidate exists, so it may still be in the making while
// the first encodes run; when an encode fails, the fingerprint's own failure is raised first.
QualityProbe probeWith(std::function<const PerceptualQuality&()> fingerprint, QualitySearchSteps steps);
// The same with a fingerprint at hand; it must outlive the probe.
QualityProbe probeWith(const PerceptualQuality& fingerprint, QualitySearchSteps steps);

struct QualitySearchResult {
  // The smallest accepted (kept) candidate, or the given best bytes when none was strictly
  // smaller. Empty when no best bytes were given and nothing was accepted.
  std::vector<uint8_t> bestBytes;
  // Whether an accepted candidate replaced the given best bytes.
  bool replaced = false;
  // The qualities whose outcome decided the search, in order.
  std::vector<int> probedQualities;
};

// Looks for the lowest encoder quality whose result is accepted: a bisection over 72...99 with at
// most five decisive encodes (85, 78, 74, 72 when every probe is accepted; 85, 92, 96, 98, 99 when
// none is). An accepted candidate moves the search down even when it is not smaller than the best
// so far; it replaces the best bytes only when it has strictly fewer bytes. Without `currentBest`
// the first accepted candidate is taken, then only strictly smaller ones.
//
// `concurrentEncodes` is how many probes (an encode, then the judge of its candidate) may run at
// once. With 1 every probe runs on the calling thread, one after another. With 2, while the probe
// that decides the next step runs, the probe the bisection needs next if it is accepted runs beside
// it on a thread of its own, and whenever a place is free, the next one down the accepted side
// (most photos are accepted down to the lowest quality), and after a first rejection the one it
// needs if the deciding probe is rejected; with 3 or more, that one comes right after the accepted
// one (speculationOrder). A probe whose branch is not taken is cancelled through its own token,
// which stops its encode or its judge, and its outcome is dropped. A place is a processor: a probe
// whose candidate waits for the judge lends its place to the next encode meanwhile. One candidate
// is judged at a time, of those waiting the one the search needs soonest (the deciding probe
// first). The qualities decided, the bytes returned and the errors raised are the same either way.
//
// With probes side by side and a probe that can hand its candidate over early, the judge measures
// the early candidate while the encode goes on: a rejected probe's encode is then cancelled through
// its token, and an accepted one's outcome is made from its final candidate once its encode ends.
//
// `onBest`, when given, is told the new best bytes on the calling thread each time an accepted
// candidate replaces them.
//
// Checks `token` before every decisive probe (CancellationError); cancelling it stops every running
// probe. An error of a probe whose outcome is needed is raised unchanged once every probe has
// ended; the search never falls back to another quality after an error. No probe thread outlives
// the call.
QualitySearchResult searchQuality(const QualityProbe& probe, std::optional<std::vector<uint8_t>> currentBest,
                                  const CancellationToken& token, int concurrentEncodes = 1,
                                  const std::function<void(const std::vector<uint8_t>& best)>& onBest = {});

// What the bisection may probe next from [lo, hi] after `probesMade` probes: the quality that
// decides (0 when the search is over), and the one it needs next if that is accepted and if it is
// rejected (0 when there is none). Shared by the search and its tests.
struct UpcomingProbes {
  int deciding = 0;
  int ifAccepted = 0;
  int ifRejected = 0;
};
UpcomingProbes upcomingProbes(int lo, int hi, int probesMade);

}  // namespace orbisk
