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

// Hands over a candidate that decodes to the final candidate's pixels and has its size, while the
// encode that made it goes on making the final one (QualityProbe::encode).
using EarlyCandidate = std::function<void(CandidateBytes early)>;

// How the photo being searched is probed at one quality: the one vocabulary between the search, its
// scheduler and the encoder and decoder behind them. A probe encodes (encode), judges the candidate
// (accepts) and, when it is accepted, keeps it (keep). When probes run side by side, encode runs on
// a thread of the search's own, so every member must be safe to call concurrently for different
// qualities; `token` is then the probe's own: it is cancelled when the search no longer needs this
// quality, and counts as cancelled once the run is.
struct QualityProbe {
  // The photo encoded at `quality` (a whole number), a candidate of the photo's pixel size.
  // May call `early`, on its own thread and at most once, with a candidate handed over early
  // (EarlyCandidate); the search may then judge that one instead and stop the encode through
  // `token` once it is rejected. Throws CancellationError, PhotoProcessingError::encoding for a
  // candidate that is missing or of the wrong size, and the encoder's errors; an empty candidate
  // counts as missing.
  std::function<CandidateBytes(int quality, const CancellationToken& token, const EarlyCandidate& early)> encode;
  // Whether the decoded candidate (final or early) is accepted. When probes run side by side,
  // called on the search's one judge thread, one candidate at a time, so that a photo holds one
  // decoder's buffers at most. Throws PhotoProcessingError::encoding for a candidate that cannot be
  // decoded, the errors of the measure, and CancellationError once `token` is cancelled.
  std::function<bool(const CandidateBytes& candidate, const CancellationToken& token)> accepts;
  // What an accepted final candidate becomes before it is compared with the best bytes (for a JPEG,
  // the original's metadata transplanted into it). Empty: the candidate's bytes as they are.
  std::function<std::vector<uint8_t>(const CandidateBytes& candidate)> keep;
};

// One probe on the calling thread: encodes at `quality` (nothing is handed over early), judges the
// candidate and keeps it when accepted. Raises the probe's errors.
ProbeOutcome runProbe(const QualityProbe& probe, int quality, const CancellationToken& token);
// The encode of a probe, with an empty candidate raised as PhotoProcessingError::encoding.
CandidateBytes encodeCandidate(const QualityProbe& probe, int quality, const CancellationToken& token,
                               const EarlyCandidate& early);
// The outcome of an accepted final candidate: what keep makes of it.
ProbeOutcome keptOutcome(const QualityProbe& probe, const CandidateBytes& candidate);

// The candidate `encode` makes, for a search whose fingerprint is made while the first probes
// encode: when the encode fails, `fingerprint` is asked for it first, so that a fingerprint that
// could not be made, the earlier failure, is raised instead of the encode's own.
CandidateBytes encodeFingerprintFirst(const std::function<CandidateBytes()>& encode,
                                      const std::function<const PerceptualQuality&()>& fingerprint);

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
