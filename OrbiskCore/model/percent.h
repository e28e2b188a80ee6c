#pragma once

#include <cstdint>

namespace orbisk {

// A fraction shown as a whole percentage: times 100, rounded half away from zero
// (0.125 -> 13, -0.125 -> -13). Values that are not finite show as 0.
int64_t roundedPercent(double fraction);

}  // namespace orbisk
