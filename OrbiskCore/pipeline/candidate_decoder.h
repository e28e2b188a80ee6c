#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "OrbiskCore/perceptual/perceptual_quality.h"
#include "OrbiskCore/perceptual/quality_search.h"
#include "OrbiskCore/platform/jpeg/jpeg_decoder.h"

namespace orbisk {

// Decodes one photo's candidates and measures them against its fingerprint without ever holding
// a decoded candidate whole: the decoder hands its rows over a band at a time, each tile keeps a
// copy of its own pixels and the overview is drawn as the rows pass. A candidate costs the
// decoder's own buffers and a few small ones, so several may be measured at once.
//
// A candidate's baseline twin, when it has one, is what gets decoded: the same pixels, several
// times faster than the progressive candidate.
//
// One instance per photo; measure() may be called from several threads at once.
class CandidateDecoder {
 public:
  // Decodes candidates as the photos they are (ImageSource), in their own colour profile.
  CandidateDecoder() = default;
  // Decodes candidates made from raw pixels, which carry no colour profile, as JPEGs in
  // `pixelProfile` (empty: sRGB), the profile the pixels were in.
  explicit CandidateDecoder(std::vector<uint8_t> pixelProfile) : pixelProfile_(std::move(pixelProfile)) {}
  CandidateDecoder(const CandidateDecoder&) = delete;
  CandidateDecoder& operator=(const CandidateDecoder&) = delete;

  // The fingerprint's answer for the decoded candidate, the same as accepts() of the whole
  // decoded picture. Raises PhotoProcessingError::encoding when the candidate cannot be decoded,
  // what accepts() raises, and CancellationError once `token` is cancelled during the decode.
  bool accepts(const CandidateBytes& candidate, const PerceptualQuality& fingerprint,
               const CancellationToken& token) const;

 private:
  // Hands the candidate's rows to `sink` top to bottom; false when it cannot be decoded.
  bool decode(const CandidateBytes& candidate, const JPEGBandSink& sink, const CancellationToken& token) const;

  std::optional<std::vector<uint8_t>> pixelProfile_;
};

}  // namespace orbisk
