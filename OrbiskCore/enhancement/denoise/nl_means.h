#pragma once

// The non-local means engine behind ob_denoise: job set-up, tiles, workers and the per-row
// kernels (a portable one and, on x86-64, AVX2 and AVX-512 ones chosen at run time). Internal to the
// spatial denoiser; its tests use it to pick a kernel and to see how many workers ran.

#include <array>
#include <cstddef>
#include <cstdint>

namespace orbisk::denoise {

inline constexpr int kTileSize = 128;
inline constexpr int kSearchRadius = 4;
inline constexpr int kPatchRadius = 2;
inline constexpr int kBorder = kSearchRadius + kPatchRadius;  // 6: what one pixel's filter reads around it
inline constexpr int kMostWorkers = 4;
inline constexpr int kWeightTableSize = 4097;
inline constexpr float kWeightTableResolution = 256.0f;  // entries per unit of exponent
inline constexpr float kPatchValues = 75.0f;             // 25 pixels x 3 colour values
inline constexpr float kFilterWidthFactor = 0.81f;

using WeightTable = std::array<float, kWeightTableSize>;
// Entry i = e^(-i / 256), i = 0...4096.
const WeightTable& weightTable();

using ShouldStop = int32_t (*)(void* context);

// The fourth byte of a 4-channel pixel read as a little-endian 32-bit word.
inline constexpr uint32_t kFourthByte = 0xFF000000u;

// How a tile is filtered. The patch distance of a pixel p at offset d is the distance of p + d at
// offset -d, so each weight serves two pixels: the weights are worked out only for the 40 offsets
// that follow the centre in the search order (dy > 0, or dy = 0 and dx > 0), one row at a time over
// the tile and 4 pixels around it, and kept for the 5 rows that may still read them. Each tile row
// then sums its 80 neighbours in the search order, reading the other 40 weights from the rows above
// and to the left, so every sum is formed exactly as a pixel-by-pixel filter forms it.
inline constexpr int kNeighbours = (2 * kSearchRadius + 1) * (2 * kSearchRadius + 1) - 1;  // 80
inline constexpr int kForwardOffsets = kNeighbours / 2;                                       // 40

// Every kernel works on rows whose length `n` is a multiple of kRowMultiple, and every array it is
// given may be read and written up to that length (the padded planes further, as stated).
inline constexpr int kRowMultiple = 16;
// No row is longer: a tile row, rounded up, and the weights' columns on either side.
inline constexpr int kLongestRow = kTileSize + 2 * kRowMultiple;

// The weights of one row for `count` offsets. For each offset, unless this is the first row (then
// `entering` is null and the sliding sums already hold the window): the row sums of the row entering
// the window are worked out and stored, and the sliding 5-row patch sums become
// v = v + entering - leaving. Then each sum becomes its weight.
struct WeighRowArgs {
  const float* here[3];            // the padded planes at the entering row, where its first distance lies
  const ptrdiff_t* shifts;         // [count] from `here` to the compared pixels of each offset
  float* const* entering;          // [count] out: row sums of the entering row; null for the first row
  const float* const* leaving;     // [count] row sums of the row leaving the window
  float* const* columnSums;        // [count] sliding 5-row sums
  float* const* weights;           // [count] out
  int count;
  int n;
  // The table index is trunc(clamp(sum * scale - offset, 0, 4096)), the product and difference
  // fused (see RowKernels::fused): the exponent (d^2 - h^2) / (0.81 h^2) times the table's resolution, with d^2 = sum / 75.
  float scale;
  float offset;
  const float* table;
};

// The filtered values of one tile row: each pixel starts with its own colour and weight 1, then for
// each of the 80 neighbours in the search order adds the weight to the weight sum and, fused (see
// RowKernels::fused), weight * colour to each colour sum; each value is colour sum / weight sum rounded half away from
// zero (as lroundf) and clamped to 0...255.
struct AccumulateRowArgs {
  const float* const* weights;  // [kNeighbours] weight rows, each placed so that [x] is tile column x's
  const ptrdiff_t* shifts;      // [kNeighbours] from a pixel to that neighbour in the padded planes
  const float* pixels[3];       // the padded colour planes at the row's first tile pixel
  // Out: 4 bytes per pixel, R, G, B and 0, when `colours` is 3; one byte per pixel, the first
  // plane's value, when it is 1 (gray).
  uint8_t* out;
  int colours;
  int n;
};

// The inner loops over one row of a tile.
struct RowKernels {
  const char* name;
  // Whether the multiply-adds are fused as stated above (the SIMD kernels): then every kernel and
  // worker count gives the same bytes. The portable kernel rounds each product first.
  bool fused;
  // Row sums of one row at one offset: sums[x] = d[x] + ... + d[x + 4], x < n, where
  // d[i] = sum over c of (here_c[i] - here_c[i + shift])^2. Reads here_c up to n + kRowMultiple.
  void (*rowSums)(const float* const* here, ptrdiff_t shift, float* sums, int n);
  void (*weighRow)(const WeighRowArgs& args);
  void (*accumulateRow)(const AccumulateRowArgs& args);
  // The first (gray) or first three (4 channels) samples of n packed pixels as floats, one plane
  // each; any n.
  void (*widenRow)(const uint8_t* pixels, int channels, float* const* planes, int n);
  // out = filtered with the fourth byte of each 4-byte pixel taken from `source`, n pixels; any n.
  void (*finishRow)(const uint8_t* filtered, const uint8_t* source, uint8_t* out, int n);
};

const RowKernels& portableKernels();
// Null when the build or the processor has no AVX2 and FMA.
const RowKernels* avx2Kernels();
// Null when the build or the processor has no AVX-512 (foundation).
const RowKernels* avx512Kernels();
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
