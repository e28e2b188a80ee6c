// The spatial denoiser's output bit for bit: tiles, running sums, shared weights of mirrored
// offsets, SIMD kernels and threads must all give exactly what one pixel at a time computes with
// the filter's own arithmetic, so that enhanced photos keep their bytes whatever the SIMD width.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "OrbiskCore/enhancement/denoise/nl_means.h"
#include "OrbiskCore/enhancement/spatial_denoiser.h"
#include "support/nl_means_reference.h"
#include "support/raster_fixtures.h"

namespace orbisk {
namespace {

using Bytes = std::vector<uint8_t>;

// The reference filter in the arithmetic the filter promises: the table index is
// trunc(clamp(fma(distance, scale, -offset), 0, 4096)) with scale = 256 / (75 * 0.81 * h^2) and
// offset = 256 / 0.81 (each worked out in double, then rounded to float), and weight * colour is
// added to each colour sum fused.
Bytes exactReference(const Bytes& source, int width, int height, int channels, float h) {
  const std::vector<float> table = testing::nlMeansWeightTable();
  const double h2 = static_cast<double>(h) * h;
  const float scale = static_cast<float>(256.0 / (75.0 * 0.81 * h2));
  const float offset = static_cast<float>(256.0 / 0.81);
  const auto weightOf = [&](int distance) {
    const float index = std::clamp(std::fma(static_cast<float>(distance), scale, -offset), 0.0f, 4096.0f);
    return table[static_cast<size_t>(index)];
  };
  return testing::nlMeansReference(source, width, height, channels, weightOf, true);
}

// The kernels with fused multiply-adds that this processor runs (the portable kernel rounds each
// product first; the other test file holds it to within one code value).
std::vector<const denoise::RowKernels*> fusedKernels() {
  std::vector<const denoise::RowKernels*> kernels;
  for (const denoise::RowKernels* simd : {denoise::avx2Kernels(), denoise::avx512Kernels()}) {
    if (simd != nullptr && simd->fused) kernels.push_back(simd);
  }
  return kernels;
}

struct ExactCase {
  std::string name;
  int width;
  int height;
  int channels;
  float h;
  double sigma;
};

class DenoiseBitForBit : public ::testing::TestWithParam<ExactCase> {};

TEST_P(DenoiseBitForBit, EveryKernelAndWorkerCountMatchesTheReference) {
  const ExactCase& c = GetParam();
  const Bytes source = testing::noisyPicture(c.width, c.height, c.channels, c.sigma, static_cast<unsigned>(c.width * 31 + c.height));
  const Bytes expected = exactReference(source, c.width, c.height, c.channels, c.h);
  if (fusedKernels().empty()) GTEST_SKIP() << "this processor runs no kernel with fused multiply-adds";
  for (const denoise::RowKernels* kernels : fusedKernels()) {
    for (int workers : {1, 2, denoise::kMostWorkers}) {
      SCOPED_TRACE(::testing::Message() << kernels->name << ", " << workers << " workers");
      Bytes destination(source.size(), 0xAB);
      ASSERT_EQ(denoise::denoise(source.data(), destination.data(), c.width, c.height, c.channels, nullptr, c.h,
                                 nullptr, *kernels, workers, nullptr),
                1);
      size_t mismatches = 0;
      size_t first = 0;
      for (size_t i = 0; i < expected.size(); ++i) {
        if (destination[i] != expected[i] && mismatches++ == 0) first = i;
      }
      EXPECT_EQ(mismatches, 0u) << "first at byte " << first << ": " << int{destination[first]} << " instead of "
                                << int{expected[first]};
    }
  }
  Bytes destination(source.size(), 0xAB);
  ASSERT_EQ(ob_denoise(source.data(), destination.data(), c.width, c.height, c.channels, nullptr, c.h, nullptr), 1);
  EXPECT_EQ(destination, expected) << denoise::bestKernels().name;
}

// Tiny pictures where every neighbour lies beyond an edge, odd sizes whose last tile is one pixel
// or a few pixels wide or high, whole tiles, strengths from the weakest to the strongest, colour
// and gray.
INSTANTIATE_TEST_SUITE_P(
    Pictures, DenoiseBitForBit,
    ::testing::Values(ExactCase{"one_pixel", 1, 1, 4, 7.5f, 20.0}, ExactCase{"two_by_three_gray", 2, 3, 1, 11.5f, 30.0},
                      ExactCase{"five_by_seven", 5, 7, 4, 1.0f, 25.0},
                      ExactCase{"one_row", 150, 1, 4, 21.5f, 25.0},
                      ExactCase{"one_column_gray", 1, 150, 1, 7.5f, 25.0},
                      ExactCase{"whole_tile", 128, 128, 4, 7.5f, 12.0},
                      ExactCase{"four_tiles_one_pixel_edges", 129, 129, 4, 11.5f, 18.0},
                      ExactCase{"four_tiles_gray", 129, 129, 1, 21.5f, 18.0},
                      ExactCase{"odd_wide_strong", 261, 37, 4, 64.0f, 40.0},
                      ExactCase{"odd_tall_weak", 45, 263, 4, 1.5f, 6.0},
                      ExactCase{"odd_gray_mid", 141, 133, 1, 9.3f, 10.0}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orbisk
