#pragma once

#include <cstdint>
#include <vector>

#include "OrbiskCore/platform/drawing.h"

namespace orbisk {

// Fewest rows a band of detailBands() has (unless the detail itself is lower): every band is
// enhanced with a margin of a few rows above and below it, which narrow bands would mostly spend
// on that margin.
inline constexpr int64_t kLeastBandRows = 32;

// The detail `rect` cut into full-width horizontal bands of at most about `bandPixels` pixels
// each (and at least kLeastBandRows rows), in the order to make them: the band through the
// middle first, then its neighbours above and below in turn, outwards to the edges, so that
// what the eye is on comes first. The bands are as equal as whole rows allow, never overlap and
// together cover `rect` exactly; an odd number of them, so that one lies across the middle.
// Empty for an empty `rect`; `rect` itself when it is small enough for one band.
std::vector<PixelRect> detailBands(const PixelRect& rect, int64_t bandPixels);

}  // namespace orbisk
