#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orbisk::testing {

// The denoiser's non-local means one output pixel at a time over the whole image, with no tiles,
// threads or running sums: the yardstick the real filter is held to. Each pixel's 9 x 9 search
// window around it is compared through 5 x 5 patches over three colour planes (gray repeated three
// times, the fourth byte of RGBX untouched), the image's edge pixels repeated beyond it. The pixel
// itself starts the sums with weight 1, then the 80 neighbours follow row by row of offsets, top to
// bottom and left to right, each weighted by `weightOf(distance)` of its whole-number patch
// distance and added to the colour sums (fused multiply-adds when `fused`); the result is
// colour / weight rounded half away from zero.
template <typename WeightOf>
std::vector<uint8_t> nlMeansReference(const std::vector<uint8_t>& source, int width, int height, int channels,
                                      WeightOf weightOf, bool fused) {
  constexpr int kReach = 6;  // search radius plus patch radius
  const int paddedWidth = width + 2 * kReach;
  const int paddedHeight = height + 2 * kReach;
  std::vector<int> padded(static_cast<size_t>(paddedWidth) * paddedHeight * 3);
  for (int y = 0; y < paddedHeight; ++y) {
    for (int x = 0; x < paddedWidth; ++x) {
      const int sx = std::clamp(x - kReach, 0, width - 1);
      const int sy = std::clamp(y - kReach, 0, height - 1);
      const size_t pixel = static_cast<size_t>(channels) * (static_cast<size_t>(sy) * width + sx);
      for (int c = 0; c < 3; ++c) {
        padded[(static_cast<size_t>(y) * paddedWidth + x) * 3 + c] = source[pixel + (channels == 4 ? c : 0)];
      }
    }
  }
  const auto value = [&](int x, int y, int c) {
    return padded[(static_cast<size_t>(y + kReach) * paddedWidth + (x + kReach)) * 3 + c];
  };

  std::vector<uint8_t> out(source.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float weight = 1.0f;
      float colour[3];
      for (int c = 0; c < 3; ++c) colour[c] = static_cast<float>(value(x, y, c));
      for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
          if (dx == 0 && dy == 0) continue;
          int distance = 0;
          for (int py = -2; py <= 2; ++py) {
            for (int px = -2; px <= 2; ++px) {
              for (int c = 0; c < 3; ++c) {
                const int e = value(x + px, y + py, c) - value(x + dx + px, y + dy + py, c);
                distance += e * e;
              }
            }
          }
          const float w = weightOf(distance);
          weight += w;
          for (int c = 0; c < 3; ++c) {
            const float neighbour = static_cast<float>(value(x + dx, y + dy, c));
            colour[c] = fused ? std::fma(w, neighbour, colour[c]) : colour[c] + w * neighbour;
          }
        }
      }
      const size_t pixel = static_cast<size_t>(channels) * (static_cast<size_t>(y) * width + x);
      for (int c = 0; c < (channels == 4 ? 3 : 1); ++c) {
        out[pixel + c] = static_cast<uint8_t>(std::clamp(std::lroundf(colour[c] / weight), 0L, 255L));
      }
      if (channels == 4) out[pixel + 3] = source[pixel + 3];
    }
  }
  return out;
}

// The weight table the filter looks its weights up in: exp(-i / 256) for i = 0...4096.
inline std::vector<float> nlMeansWeightTable() {
  std::vector<float> table(4097);
  for (int i = 0; i <= 4096; ++i) table[static_cast<size_t>(i)] = static_cast<float>(std::exp(-i / 256.0));
  return table;
}

}  // namespace orbisk::testing
