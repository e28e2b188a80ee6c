#include "OrbiskCore/model/percent.h"

#include <cmath>
#include <limits>

namespace orbisk {

int64_t roundedPercent(double fraction) {
  const double percent = fraction * 100.0;
  if (!std::isfinite(percent)) return 0;
  // std::round rounds halves away from zero; clamp so the conversion is always defined.
  const double rounded = std::round(percent);
  constexpr double kLimit = 9.0e18;
  if (rounded >= kLimit) return std::numeric_limits<int64_t>::max();
  if (rounded <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

}  // namespace orbisk
