#include "OrbiskCore/platform/heif/heif_orientation.h"

#include <array>
#include <cstddef>

namespace orbisk::bmff {

namespace {

// A picture's turn or flip as the 2x2 matrix that moves a pixel's centred position (x to the
// right, y downward) from the stored picture to the shown one.
using Transform = std::array<int, 4>;  // {a, b, c, d}: x' = a x + b y, y' = c x + d y

constexpr Transform kIdentity = {1, 0, 0, 1};
constexpr Transform kQuarterTurnAnticlockwise = {0, 1, -1, 0};  // right edge goes to the top
constexpr Transform kExchangeLeftRight = {-1, 0, 0, 1};
constexpr Transform kExchangeTopBottom = {1, 0, 0, -1};

// What each EXIF orientation does to the stored picture to show it upright.
constexpr std::array<Transform, 8> kEXIFOrientations = {{
    {1, 0, 0, 1},    // 1 as stored
    {-1, 0, 0, 1},   // 2 left and right exchanged
    {-1, 0, 0, -1},  // 3 half turn
    {1, 0, 0, -1},   // 4 top and bottom exchanged
    {0, 1, 1, 0},    // 5 transposed (first row becomes the left column)
    {0, -1, 1, 0},   // 6 quarter turn clockwise
    {0, -1, -1, 0},  // 7 transversed (first row becomes the right column, upside down)
    {0, 1, -1, 0},   // 8 quarter turn anticlockwise
}};

// `next` applied after `first`.
Transform then(const Transform& first, const Transform& next) {
  return {next[0] * first[0] + next[1] * first[2], next[0] * first[1] + next[1] * first[3],
          next[2] * first[0] + next[3] * first[2], next[2] * first[1] + next[3] * first[3]};
}

}  // namespace

int orientationOf(const HEIFMeta& meta, uint32_t itemId) {
  Transform total = kIdentity;
  for (const ItemProperty* property : meta.propertiesOf(itemId)) {
    if (property->type == fourCC("irot")) {
      ByteReader reader(property->payload);
      const int turns = reader.u8() & 3;
      if (!reader.ok()) continue;
      for (int i = 0; i < turns; ++i) total = then(total, kQuarterTurnAnticlockwise);
    } else if (property->type == fourCC("imir")) {
      ByteReader reader(property->payload);
      const uint8_t axis = reader.u8() & 1;
      if (!reader.ok()) continue;
      total = then(total, axis == 0 ? kExchangeTopBottom : kExchangeLeftRight);
    }
  }
  for (size_t i = 0; i < kEXIFOrientations.size(); ++i)
    if (kEXIFOrientations[i] == total) return static_cast<int>(i) + 1;
  return 1;  // unreachable: the eight cover every product of turns and flips
}

}  // namespace orbisk::bmff
