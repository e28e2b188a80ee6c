#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/perceptual/perceptual_quality.h"
#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

// Encoder qualities tried by the search, and how many encodes it may spend.
inline constexpr int kLowestSearchQuality = 72;
inline constexpr int kHighestSearchQuality = 99;
inline constexpr int kMaxSearchProbes = 5;

// How the photo being searched is encoded and checked. Every step runs on the calling thread.
struct QualitySearchSteps {
  // The photo encoded at `quality` (a whole number in 72...99). Throws on failure: the encoder
  // tool's or platform encoder's error, PhotoProcessingError::encoding when nothing came out, or
  // CancellationError.
  std::function<std::vector<uint8_t>(int quality)> makeCandidate;
  // Whether an encoded candidate has the photo's stored pixel size.
  std::function<bool(const std::vector<uint8_t>& candidate)> dimensionsMatch;
  // The candidate decoded; absent when it cannot be read or decoded.
  std::function<std::optional<RasterImage>(const std::vector<uint8_t>& candidate)> decode;
  // What an accepted candidate becomes before it is compared with the best bytes (for a JPEG, the
  // original's metadata transplanted into it). Empty: the candidate as it is.
  std::function<std::vector<uint8_t>(std::vector<uint8_t> candidate)> keep;
};

struct QualitySearchResult {
  // The smallest accepted (kept) candidate, or the given best bytes when none was strictly
  // smaller. Empty when no best bytes were given and nothing was accepted.
  std::vector<uint8_t> bestBytes;
  // Whether an accepted candidate replaced the given best bytes.
  bool replaced = false;
  // The qualities encoded, in order.
  std::vector<int> probedQualities;
};

// Looks for the lowest encoder quality whose result the fingerprint accepts: a bisection over
// 72...99 with at most five encodes (85, 78, 74, 72 when every probe is accepted; 85, 92, 96, 98,
// 99 when none is). An accepted candidate moves the search down even when it is not smaller than
// the best so far; it replaces the best bytes only when it has strictly fewer bytes. Without
// `currentBest` the first accepted candidate is taken, then only strictly smaller ones.
//
// Checks `token` before every encode (CancellationError). Throws PhotoProcessingError::encoding
// for a candidate of the wrong pixel size or one that cannot be decoded, and passes on every
// error of the steps and of the fingerprint unchanged; the search never falls back to another
// quality after an error. Each probe releases its candidate and decoded picture before the next.
QualitySearchResult searchQuality(const PerceptualQuality& fingerprint, const QualitySearchSteps& steps,
                                  std::optional<std::vector<uint8_t>> currentBest, const CancellationToken& token);

}  // namespace orbisk
