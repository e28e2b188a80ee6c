/*
 * Keeps the picture-edit strengths in range and words them for display. The three-argument
 * constructor clamps both strengths, so the other methods compare and print them without range
 * checks. resolved turns an automatic setting into fixed numbers by asking the NoiseEstimate.
 */
#include "OrbiskCore/model/enhancement_options.h"

#include <cmath>
#include <functional>

#include "OrbiskCore/model/noise_estimate.h"
#include "OrbiskCore/model/percent.h"
#include "OrbiskCore/model/result_message.h"

namespace orbisk {
namespace {

double clampedStrength(double value) {
  if (!std::isfinite(value) || value < 0.0) return 0.0;
  if (value >= 1.0) return 1.0;
  return value;
}

}  // namespace

EnhancementOptions::EnhancementOptions(double noiseReduction, double sharpening, bool autoNoiseReduction)
    : noiseReduction_(clampedStrength(noiseReduction)),
      sharpening_(clampedStrength(sharpening)),
      autoNoiseReduction_(autoNoiseReduction) {}

bool EnhancementOptions::isEnabled() const { return noiseReduction_ > 0.0 || sharpening_ > 0.0; }

EnhancementOptions EnhancementOptions::resolved(const NoiseEstimate& estimate) const {
  if (!autoNoiseReduction_) return EnhancementOptions(noiseReduction_, sharpening_, false);
  // With a stored maximum of 0.3 and a suggestion of 0.4 this gives 0.3. The cleared flag makes
  // resolving the result again change nothing.
  return EnhancementOptions(estimate.appliedStrength(noiseReduction_), sharpening_, false);
}

std::string EnhancementOptions::description(const std::optional<std::string>& noiseNote) const {
  std::string text;
  // The note wins even when the strength is 0, so a denoise that was skipped can still be
  // reported.
  if (noiseNote) {
    text = *noiseNote;
  } else if (noiseReduction_ > 0.0) {
    text = std::string(autoNoiseReduction_ ? "Auto noise max " : "Noise reduction ") +
           std::to_string(roundedPercent(noiseReduction_)) + "%";
  }
  if (sharpening_ > 0.0) appendPart(text, "Sharpening " + std::to_string(roundedPercent(sharpening_)) + "%");
  return text;
}

}  // namespace orbisk

std::size_t std::hash<orbisk::EnhancementOptions>::operator()(
    const orbisk::EnhancementOptions& options) const noexcept {
  // +0.0 so that -0.0 (never stored, but cheap to guard) hashes like 0.0, matching ==.
  std::size_t seed = std::hash<double>{}(options.noiseReduction() + 0.0);
  // Mixing in shifted copies of the seed keeps two equal strengths from cancelling out under the
  // XOR.
  seed ^= std::hash<double>{}(options.sharpening() + 0.0) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  seed ^= std::hash<bool>{}(options.autoNoiseReduction()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}
