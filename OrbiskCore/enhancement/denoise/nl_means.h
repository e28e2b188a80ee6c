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

// One row of a tile for all the search offsets of one row of offsets (same dy, up to 9 dx): the
// sliding 5-row patch sums, their weights and the weighted neighbour colours.
struct WeighRowArgs {
  float* const* columnSums;        // [count] sliding 5-row sums, one row each
  const float* const* entering;    // [count] row sums entering the window, or null for the first row
  const float* const* leaving;     // [count] row sums leaving it
  const int* dx;                   // [count] horizontal offsets
  int count;
  const float* neighbours[3];      // the colour planes at the offset row, at the tile pixel's column
  float* colour[3];                // accumulators of the tile row
  float* weight;
  int n;
  // The table index is patch sum * scale - offset, clamped to 0...4096 and truncated: the
  // exponent (d^2 - h^2) / (0.81 h^2) times the table's resolution, with d^2 = sum / 75.
  float scale;
  float offset;
  const float* table;
};

// The inner loops over one row of a tile. `n` is always a multiple of 8, and every array may be
// read and written up to that length.
struct RowKernels {
  const char* name;
  // d[i] = sum over c of (a_c[i] - b_c[i])^2, i < n.
  void (*distanceRow)(const float* a0, const float* a1, const float* a2, const float* b0, const float* b1,
                      const float* b2, float* d, int n);
  // sums[x] = d[x] + ... + d[x + 4], x < n.
  void (*horizontalSums)(const float* d, float* sums, int n);
  // For each offset: when `entering` is given, v = v + entering - leaving; then each patch distance
  // becomes its weight, and the weight and the weighted neighbour colours are added.
  void (*weighRow)(const WeighRowArgs& args);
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
