#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace orbisk {

struct NoiseEstimate;

// The optional picture edits applied before Smart compression. Immutable; both strengths are
// fractions 0...1, clamped on construction (not finite -> 0, below 0 -> 0, 1 or more -> 1).
class EnhancementOptions {
 public:
  EnhancementOptions() = default;
  EnhancementOptions(double noiseReduction, double sharpening, bool autoNoiseReduction);

  // Denoise strength; with autoNoiseReduction it is the user's maximum.
  double noiseReduction() const { return noiseReduction_; }
  double sharpening() const { return sharpening_; }
  // The denoise strength is decided per photo from a NoiseEstimate, never above noiseReduction.
  bool autoNoiseReduction() const { return autoNoiseReduction_; }

  // Some edit is asked for. The automatic flag alone enables nothing.
  bool isEnabled() const;
  // Fixed strengths: with autoNoiseReduction the noise strength becomes the estimate's applied
  // strength under the user's maximum. The result never has autoNoiseReduction set.
  EnhancementOptions resolved(const NoiseEstimate& estimate) const;
  // "Noise reduction 40% · Sharpening 25%", "Auto noise max 50%", or "" with no edit. With
  // `noiseNote` (the noise assessment's summary of a resolved strength), the note stands in the
  // noise reduction's place: "Auto noise: suggested 40% · applied 30% (max 30%) · Sharpening 25%".
  std::string description(const std::optional<std::string>& noiseNote = std::nullopt) const;

  friend bool operator==(const EnhancementOptions&, const EnhancementOptions&) = default;

 private:
  double noiseReduction_ = 0.0;
  double sharpening_ = 0.0;
  bool autoNoiseReduction_ = false;
};

}  // namespace orbisk

template <>
struct std::hash<orbisk::EnhancementOptions> {
  std::size_t operator()(const orbisk::EnhancementOptions& options) const noexcept;
};
