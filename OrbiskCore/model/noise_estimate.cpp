/*
 * Turns a measured noise level into a denoise strength, limits it by the user's maximum and words
 * the outcome. A missing sigma gives strength 0.
 */
#include "OrbiskCore/model/noise_estimate.h"

#include <algorithm>
#include <cmath>

#include "OrbiskCore/model/percent.h"
#include "OrbiskCore/model/result_message.h"

namespace orbisk {

double NoiseEstimate::suggestedStrength() const {
  // The negated comparison also sends NaN to 0.
  if (!sigma || !(*sigma > 1.5)) return 0.0;
  // A sigma of 9.7 gives floor(8.2) = 8, so 0.4; the 0.8 cap is reached at 17.5.
  const double strength = std::floor(*sigma - 1.5) / 20.0;
  return std::clamp(strength, 0.0, 0.8);
}

double NoiseEstimate::appliedStrength(double maximum) const {
  double cap = std::isfinite(maximum) ? std::min(maximum, 1.0) : 0.0;
  if (cap < 0.0) cap = 0.0;
  return std::min(suggestedStrength(), cap);
}

std::string NoiseEstimate::summary(double maximum) const {
  std::string text = "Auto noise: ";
  if (!sigma) {
    text += "uncertain";
    appendPart(text, "skipped");
    return text;
  }
  text += "suggested " + std::to_string(roundedPercent(suggestedStrength())) + "%";
  appendPart(text, "applied " + std::to_string(roundedPercent(appliedStrength(maximum))) + "% (max " +
                       std::to_string(roundedPercent(maximum)) + "%)");
  return text;
}

}  // namespace orbisk
