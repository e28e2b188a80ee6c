/*
 * Makes raster inputs for tests: one function wraps packed samples in an image, the other computes
 * samples from a position-based pattern plus seeded noise.
 */
#include "support/raster_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>

namespace orbisk::testing {

RasterImage packedImage(int width, int height, int components, std::vector<uint8_t> pixels) {
  RasterLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bitsPerPixel = 8 * components;
  layout.bytesPerRow = static_cast<size_t>(width) * components;
  layout.colorModel = components == 1 ? ColorModel::monochrome : ColorModel::rgb;
  // The samples are moved into shared, read-only storage, not copied.
  return RasterImage(layout, std::make_shared<const std::vector<uint8_t>>(std::move(pixels)));
}

std::vector<uint8_t> noisyPicture(int width, int height, int channels, double sigma, unsigned seed) {
  std::mt19937 engine(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t pixel = static_cast<size_t>(channels) * (static_cast<size_t>(y) * width + x);
      for (int c = 0; c < (channels == 4 ? 3 : 1); ++c) {
        // For width 100, x = 60 and c = 0 this gives 40 + 36, and the edge below lifts it to 166.
        double v = 40.0 + 60.0 * x / std::max(width, 1) + 25.0 * c;
        if (x > width / 2) v += 90.0;
        // At 100 x 90 the square covers x 20 to 30 and y 25 to 35.
        if (std::abs(x - width / 4) < 6 && std::abs(y - height / 3) < 6) v = 250.0;
        pixels[pixel + c] = static_cast<uint8_t>(std::clamp(std::round(v + noise(engine)), 0.0, 255.0));
      }
      // The fourth byte gets no noise, so it can be predicted from x and y alone.
      if (channels == 4) pixels[pixel + 3] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
    }
  }
  return pixels;
}

}  // namespace orbisk::testing
