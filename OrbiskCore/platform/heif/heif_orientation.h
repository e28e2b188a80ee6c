#pragma once

// How a HEIF item is shown upright: its 'irot' and 'imir' properties, applied in association
// order, as the one EXIF orientation that does the same. Debian's libheif does not expose these
// values. Pure; any thread.

#include <cstdint>

#include "OrbiskCore/platform/heif/heif_meta.h"

namespace orbisk::bmff {

// The EXIF orientation 1...8 that shows the same upright picture as applying the item's 'irot'
// (quarter turns anticlockwise) and 'imir' (axis 0: top and bottom exchanged; axis 1: left and
// right exchanged) properties in their association order. 1 when the item has neither.
int orientationOf(const HEIFMeta& meta, uint32_t itemId);

}  // namespace orbisk::bmff
