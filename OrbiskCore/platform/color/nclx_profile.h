#pragma once

// ICC profiles equivalent to the colour descriptions ('nclx', ITU-T H.273 code points) that HEIF
// files carry instead of an embedded profile.

#include <cstdint>
#include <vector>

namespace orbisk {

struct NCLXColor {
  uint16_t colorPrimaries = 2;           // 1 BT.709/sRGB, 9 BT.2020, 11 DCI-P3, 12 Display P3, ...; 2 unspecified
  uint16_t transferCharacteristics = 2;  // 1 BT.709, 8 linear, 13 sRGB, 16 PQ, 18 HLG, ...; 2 unspecified
  uint16_t matrixCoefficients = 2;       // only for decoding YCbCr; no part of the profile
  bool fullRange = true;
};

// The description amounts to sRGB: BT.709 primaries (or unspecified) with the sRGB tone curve
// (or unspecified). Such images need no profile at all.
bool describesSRGB(const NCLXColor& color);

// An RGB display profile (ICC v4, made with lcms2) with the description's primaries and white
// point and a tone curve of its transfer characteristics: BT.709-style curves (1, 6, 14, 15),
// sRGB (13), linear (8), gamma 2.2 (4) and 2.8 (5), SMPTE 240M (7), and PQ (16) and HLG (18)
// tabulated with their peak at 1.0 (enough to keep the colours; HDR is not rendered faithfully).
// Unknown primaries count as BT.709 and unknown transfers as sRGB. Empty only if lcms2 fails.
std::vector<uint8_t> iccProfileForNCLX(const NCLXColor& color);

}  // namespace orbisk
