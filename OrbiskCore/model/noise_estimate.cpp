#include "OrbiskCore/model/noise_estimate.h"

#include <algorithm>
#include <cmath>

#include "OrbiskCore/model/percent.h"

namespace orbisk {

double NoiseEstimate::suggestedStrength() const {
  if (!sigma || !(*sigma > 1.5)) return 0.0;
  const double strength = std::floor(*sigma - 1.5) / 20.0;
  return std::clamp(strength, 0.0, 0.8);
}

double NoiseEstimate::appliedStrength(double maximum) const {
  double cap = std::isfinite(maximum) ? std::min(maximum, 1.0) : 0.0;
  if (cap < 0.0) cap = 0.0;
  return std::min(suggestedStrength(), cap);
}

std::string NoiseEstimate::summary(double maximum) const {
  if (!sigma) return "Auto noise: uncertain \u00b7 skipped";
  return "Auto noise: suggested " + std::to_string(roundedPercent(suggestedStrength())) +
         "% \u00b7 applied " + std::to_string(roundedPercent(appliedStrength(maximum))) + "% (max " +
         std::to_string(roundedPercent(maximum)) + "%)";
}

}  // namespace orbisk
