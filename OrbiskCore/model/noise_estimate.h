#pragma once

#include <optional>
#include <string>

namespace orbisk {

// Measured noise of one photo and the denoise strengths it suggests.
struct NoiseEstimate {
  // Noise standard deviation in 8-bit code values; absent when the photo could not be judged.
  std::optional<double> sigma;
  int sampledPatches = 0;
  int usablePatches = 0;

  // 0 up to 1.5 code values of noise, then 0.05 per whole code value above 1.5, capped at 0.8.
  double suggestedStrength() const;
  // The suggestion, never above the user's maximum (taken as 0 when not finite, at most 1).
  double appliedStrength(double maximum) const;
  // One line for result messages, e.g. "Auto noise: suggested 40% · applied 30% (max 30%)".
  std::string summary(double maximum) const;

  friend bool operator==(const NoiseEstimate&, const NoiseEstimate&) = default;
};

}  // namespace orbisk
