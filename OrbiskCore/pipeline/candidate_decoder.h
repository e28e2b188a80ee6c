#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "OrbiskCore/perceptual/perceptual_quality.h"
#include "OrbiskCore/perceptual/quality_search.h"
#include "OrbiskCore/platform/jpeg/jpeg_decoder.h"

namespace orbisk {

// Decodes one photo's candidates and measures them against its fingerprint without ever holding
// a decoded candidate whole: the decoder hands its rows over a band at a time, each tile keeps a
// copy of its own pixels and the overview is drawn as the rows pass. A candidate costs the
// decoder's own buffers and a few small ones, so several may be measured at once.
//
// One instance per photo; measure() may be called from several threads at once.
class CandidateDecoder {
 public:
  // Decodes the candidate, handing its rows to `sink` top to bottom (decodeJPEGBands(),
  // ImageSource::decodeBands()), watching `token`; false when it cannot be decoded.
  using Decode = std::function<bool(const CandidateBytes& candidate, const JPEGBandSink& sink,
                                    const CancellationToken& token)>;

  explicit CandidateDecoder(Decode decode) : decode_(std::move(decode)) {}
  CandidateDecoder(const CandidateDecoder&) = delete;
  CandidateDecoder& operator=(const CandidateDecoder&) = delete;

  // The fingerprint's answer for the decoded candidate, the same as accepts() of the whole
  // decoded picture; absent when it cannot be decoded. Raises what accepts() raises, and
  // CancellationError once `token` is cancelled during the decode.
  std::optional<bool> measure(const CandidateBytes& candidate, const PerceptualQuality& fingerprint,
                              const CancellationToken& token) const;

 private:
  Decode decode_;
};

}  // namespace orbisk
