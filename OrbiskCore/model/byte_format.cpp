#include "OrbiskCore/model/byte_format.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace orbisk::ByteFormat {
namespace {

struct Unit {
  const char* name;
  int decimals;
};

// From KB on; bytes are written as a whole number with their own word.
constexpr std::array<Unit, 6> kUnits{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};

std::string withoutTrailingZeros(std::string number) {
  if (number.find('.') == std::string::npos) return number;
  while (number.back() == '0') number.pop_back();
  if (number.back() == '.') number.pop_back();
  return number;
}

}  // namespace

std::string string(int64_t bytes) {
  // Work on the magnitude in unsigned arithmetic so that INT64_MIN has one too.
  const bool negative = bytes < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
  const std::string sign = negative ? "-" : "";
  if (magnitude < 1000) {
    return sign + std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");
  }
  double value = static_cast<double>(magnitude) / 1000.0;
  for (size_t unit = 0; unit < kUnits.size(); ++unit) {
    const double scale = std::pow(10.0, kUnits[unit].decimals);
    const double rounded = std::round(value * scale) / scale;
    if (rounded < 1000.0 || unit + 1 == kUnits.size()) {
      char text[64];
      std::snprintf(text, sizeof text, "%.*f", kUnits[unit].decimals, rounded);
      return sign + withoutTrailingZeros(text) + " " + kUnits[unit].name;
    }
    value /= 1000.0;
  }
  return sign + std::to_string(magnitude) + " bytes";  // not reached
}

}  // namespace orbisk::ByteFormat
