#pragma once

// The non-local means engine behind ob_denoise: job set-up, tiles, workers and the per-row
// kernels (a portable one and, on x86-64, an AVX2 one chosen at run time). Internal to the
// spatial denoiser; its tests use it to pick a kernel and to see how many workers ran.

#include <array>
#include <cstdint>

namespace orbisk::denoise {

inline constexpr int kTileSize = 128;
inline constexpr int kSearchRadius = 4;
inline constexpr int kPatchRadius = 2;
inline constexpr int kBorder = kSearchRadius + kPatchRadius;  // 6 on each side of a padded tile
inline constexpr int kMostWorkers = 4;
inline constexpr int kWeightTableSize = 4097;
inline constexpr float kWeightTableResolution = 256.0f;  // entries per unit of exponent
inline constexpr float kPatchValues = 75.0f;             // 25 pixels x 3 colour values
inline constexpr float kFilterWidthFactor = 0.81f;

using WeightTable = std::array<float, kWeightTableSize>;
// Entry i = e^(-i / 256), i = 0...4096.
const WeightTable& weightTable();

using ShouldStop = int32_t (*)(void* context);

// The inner loops over one row of a tile, for one search offset. `n` is always a multiple of 8,
// and every array may be read and written up to that length.
struct RowKernels {
  const char* name;
  // d[i] = sum over c of (a_c[i] - b_c[i])^2, i < n.
  void (*distanceRow)(const float* a0, const float* a1, const float* a2, const float* b0, const float* b1,
                      const float* b2, float* d, int n);
  // sums[x] = d[x] + ... + d[x + 4], x < n.
  void (*horizontalSums)(const float* d, float* sums, int n);
  // Slides the vertical 5-row sums (when `entering` is not null: v = v + entering - leaving), turns
  // each patch distance into its weight and adds the weighted neighbour colours to the accumulators.
  void (*weighRow)(float* v, const float* entering, const float* leaving, const float* n0, const float* n1,
                   const float* n2, float* acc0, float* acc1, float* acc2, float* accWeight, int n, float h2,
                   float widthH2, const float* table);
};

const RowKernels& portableKernels();
// Null when the build or the processor has no AVX2 and FMA.
const RowKernels* avx2Kernels();
// The fastest kernels this processor runs.
const RowKernels& bestKernels();

struct DenoiseReport {
  int workers = 0;  // threads that ran the worker loop, the caller included
};

// ob_denoise with a chosen kernel and at most `mostWorkers` workers (1...4, the caller included;
// benchmarks compare thread counts); `report` (may be null) tells how many workers ran.
int32_t denoise(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height, int32_t channels,
                ShouldStop shouldStop, float h, void* context, const RowKernels& kernels, int mostWorkers,
                DenoiseReport* report);

}  // namespace orbisk::denoise
