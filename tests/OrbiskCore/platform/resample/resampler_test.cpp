#include "OrbiskCore/platform/resample/resampler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace orbisk {
namespace {

// The resampler's rows, bit for bit, are the plain weighted sums: each source row resampled
// across, in tap order from zero, then the rows summed down, in source row order from zero. The
// fingerprint of every candidate is drawn through it, so a faster loop must not move a single bit.
std::vector<float> plainResample(const std::vector<uint8_t>& source, int sourceWidth, int sourceHeight,
                                 size_t pixelStride, int channels, int width, int height) {
  const AxisWeights across = AxisWeights::make(sourceWidth, width);
  const AxisWeights down = AxisWeights::make(sourceHeight, height);
  const size_t rowFloats = static_cast<size_t>(width) * static_cast<size_t>(channels);
  std::vector<float> rows(static_cast<size_t>(sourceHeight) * rowFloats);
  for (int y = 0; y < sourceHeight; ++y) {
    const uint8_t* row = source.data() + static_cast<size_t>(y) * static_cast<size_t>(sourceWidth) * pixelStride;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        float sum = 0.0f;
        for (int t = 0; t < across.count[x]; ++t) {
          const float w = across.weights[static_cast<size_t>(x) * static_cast<size_t>(across.taps) + static_cast<size_t>(t)];
          sum += w * static_cast<float>(row[static_cast<size_t>(across.first[x] + t) * pixelStride + static_cast<size_t>(c)]);
        }
        rows[static_cast<size_t>(y) * rowFloats + static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c)] = sum;
      }
    }
  }
  std::vector<float> out(static_cast<size_t>(height) * rowFloats, 0.0f);
  for (int y = 0; y < height; ++y) {
    for (int t = 0; t < down.count[y]; ++t) {
      const float w = down.weights[static_cast<size_t>(y) * static_cast<size_t>(down.taps) + static_cast<size_t>(t)];
      const float* row = rows.data() + static_cast<size_t>(down.first[y] + t) * rowFloats;
      for (size_t i = 0; i < rowFloats; ++i) out[static_cast<size_t>(y) * rowFloats + i] += w * row[i];
    }
  }
  return out;
}

TEST(Resampler, RowsAreThePlainWeightedSumsBitForBit) {
  struct Case {
    const char* name;
    int sourceWidth, sourceHeight, width, height, channels;
    size_t pixelStride;
  };
  const Case cases[] = {
      {"shrinkRGB", 997, 61, 72, 5, 3, 3},
      {"shrinkRGBInWiderPixels", 301, 40, 23, 7, 3, 4},
      {"shrinkFourChannels", 250, 33, 19, 4, 4, 4},
      {"shrinkGray", 515, 47, 38, 9, 1, 1},
      {"enlargeRGB", 13, 7, 40, 23, 3, 3},
      {"enlargeTwoChannels", 9, 11, 25, 30, 2, 2},
      {"sameWidthRGB", 64, 50, 64, 10, 3, 3},
      {"onePixelWideRGB", 1, 20, 3, 4, 3, 3},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the rows' bytes, nothing after the last pixel of the last row.
    std::vector<uint8_t> source(static_cast<size_t>(c.sourceWidth) * static_cast<size_t>(c.sourceHeight) * c.pixelStride);
    for (uint8_t& sample : source) sample = static_cast<uint8_t>(random());
    const std::vector<float> expected =
        plainResample(source, c.sourceWidth, c.sourceHeight, c.pixelStride, c.channels, c.width, c.height);

    const size_t rowFloats = static_cast<size_t>(c.width) * static_cast<size_t>(c.channels);
    std::vector<float> got(expected.size(), -1.0f);
    int emitted = 0;
    Resampler resampler(c.sourceWidth, c.sourceHeight, c.width, c.height, c.channels, [&](int y, const float* samples) {
      EXPECT_EQ(y, emitted++);
      std::memcpy(got.data() + static_cast<size_t>(y) * rowFloats, samples, rowFloats * sizeof(float));
    });
    for (int y = 0; y < c.sourceHeight; ++y) {
      // Each row in a buffer of its own size, so that reading past its end is caught by the sanitizers.
      const auto begin = source.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * static_cast<size_t>(c.sourceWidth) * c.pixelStride);
      const std::vector<uint8_t> row(begin, begin + static_cast<std::ptrdiff_t>(static_cast<size_t>(c.sourceWidth) * c.pixelStride));
      resampler.addRow(row.data(), c.pixelStride);
    }
    EXPECT_EQ(emitted, c.height);
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
  }
}

}  // namespace
}  // namespace orbisk
