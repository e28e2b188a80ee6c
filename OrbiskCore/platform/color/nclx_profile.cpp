/*
 * Turns an nclx colour description into the bytes of an ICC profile. The primaries code picks
 * chromaticities and a white point, the transfer code picks a tone curve, and lcms2 builds a
 * profile from both and serialises it to memory. Lookups fall back to BT.709 and sRGB for codes
 * they do not list, so an empty result comes from an lcms2 failure and not from an odd code. The
 * sRGB test stands apart: the conversion does not call it and builds a profile for sRGB too.
 */
#include "OrbiskCore/platform/color/nclx_profile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include <lcms2.h>

namespace orbisk {
namespace {

struct Primaries {
  double rx, ry, gx, gy, bx, by, wx, wy;
};

constexpr double kD65x = 0.3127, kD65y = 0.3290;
constexpr double kCx = 0.310, kCy = 0.316;

Primaries primariesOf(uint16_t code) {
  switch (code) {
    case 4: return {0.67, 0.33, 0.21, 0.71, 0.14, 0.08, kCx, kCy};                   // BT.470 M
    case 5: return {0.64, 0.33, 0.29, 0.60, 0.15, 0.06, kD65x, kD65y};               // BT.470 BG / BT.601 625
    case 6:
    case 7: return {0.630, 0.340, 0.310, 0.595, 0.155, 0.070, kD65x, kD65y};         // BT.601 525, SMPTE 240M
    case 8: return {0.681, 0.319, 0.243, 0.692, 0.145, 0.049, kCx, kCy};             // generic film
    case 9: return {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, kD65x, kD65y};         // BT.2020 / BT.2100
    case 11: return {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351};        // DCI-P3
    case 12: return {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, kD65x, kD65y};        // Display P3
    case 22: return {0.630, 0.340, 0.295, 0.605, 0.155, 0.077, kD65x, kD65y};        // EBU Tech 3213
    default: return {0.640, 0.330, 0.300, 0.600, 0.150, 0.060, kD65x, kD65y};        // BT.709 / sRGB
  }
}

struct CurveDeleter {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveDeleter>;

// lcms2 parametric type 4: Y = (aX + b)^g for X >= d, Y = cX below.
Curve parametric(double g, double a, double b, double c, double d) {
  const cmsFloat64Number parameters[5] = {g, a, b, c, d};
  return Curve(cmsBuildParametricToneCurve(nullptr, 4, parameters));
}

// Signal (0...1) to linear light with the peak at 1.
double pqToLinear(double signal) {
  // At signal 1, p is 1 and the quotient is 0.1640625 / 0.1640625, so the peak comes out at 1.
  constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                   c3 = 2392.0 / 4096 * 32;
  const double p = std::pow(signal, 1 / m2);
  // Near signal 0, p falls below c1; without the clamp a negative base under a fractional exponent
  // would give NaN.
  return std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

double hlgToLinear(double signal) {
  constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  // The two branches meet at 0.5: 0.25 / 3 and (0.7153 + 0.2847) / 12 are both about 1/12.
  return signal <= 0.5 ? signal * signal / 3 : (std::exp((signal - c) / a) + b) / 12;
}

Curve tabulated(double (*toLinear)(double), double peak) {
  constexpr int kEntries = 4096;
  std::array<cmsFloat32Number, kEntries> values{};
  // Dividing by the last index makes the table span exactly 0 to 1, both ends included.
  for (int i = 0; i < kEntries; ++i)
    values[i] = static_cast<cmsFloat32Number>(std::clamp(toLinear(i / double(kEntries - 1)) / peak, 0.0, 1.0));
  return Curve(cmsBuildTabulatedToneCurveFloat(nullptr, kEntries, values.data()));
}

Curve curveOf(uint16_t code) {
  switch (code) {
    case 1:
    case 6:
    case 14:
    // The breakpoint is on the signal side: 0.081 / 4.5 gives 0.018 linear.
    case 15: return parametric(1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081);
    // With a = 1 and b, c and d at 0, the linear segment vanishes and a pure power remains.
    case 4: return parametric(2.2, 1, 0, 0, 0);
    case 5: return parametric(2.8, 1, 0, 0, 0);
    case 7: return parametric(1 / 0.45, 1 / 1.1115, 0.1115 / 1.1115, 1 / 4.0, 0.0913);
    case 8: return parametric(1, 1, 0, 0, 0);
    case 16: return tabulated(pqToLinear, 1.0);
    case 18: return tabulated(hlgToLinear, hlgToLinear(1.0));
    default: return parametric(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045);  // sRGB
  }
}

}  // namespace

bool describesSRGB(const NCLXColor& color) {
  // Codes 1/1 fail here, since the BT.709 transfer is not the sRGB curve.
  return (color.colorPrimaries == 1 || color.colorPrimaries == 2) &&
         (color.transferCharacteristics == 13 || color.transferCharacteristics == 2);
}

std::vector<uint8_t> iccProfileForNCLX(const NCLXColor& color) {
  const Primaries p = primariesOf(color.colorPrimaries);
  const cmsCIExyY white = {p.wx, p.wy, 1.0};
  const cmsCIExyYTRIPLE primaries = {{p.rx, p.ry, 1.0}, {p.gx, p.gy, 1.0}, {p.bx, p.by, 1.0}};
  const Curve curve = curveOf(color.transferCharacteristics);
  if (!curve) return {};
  // One curve serves all three channels; lcms2 stores copies, so the handle still frees it.
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  cmsHPROFILE profile = cmsCreateRGBProfileTHR(nullptr, &white, &primaries, curves);
  if (!profile) return {};
  const std::string description = "nclx " + std::to_string(color.colorPrimaries) + "/" +
                                  std::to_string(color.transferCharacteristics);
  // The text, such as "nclx 12/13", is optional: if its allocation fails, the profile is still
  // produced.
  if (cmsMLU* text = cmsMLUalloc(nullptr, 1)) {
    cmsMLUsetASCII(text, "en", "US", description.c_str());
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
  }
  std::vector<uint8_t> bytes;
  cmsUInt32Number size = 0;
  // The first call, without a buffer, only reports the size needed; the second fills the buffer.
  if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  cmsCloseProfile(profile);
  return bytes;
}

}  // namespace orbisk
