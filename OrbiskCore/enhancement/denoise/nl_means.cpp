#include "OrbiskCore/enhancement/denoise/nl_means.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace orbisk::denoise {

namespace {

// Everything one call shares between its workers; lives until every worker has been joined.
struct Job {
  const uint8_t* source;
  uint8_t* destination;
  int width;
  int height;
  int channels;
  ShouldStop shouldStop;
  void* context;
  float scale;
  float offset;
  const float* table;
  const RowKernels* kernels;
  uint64_t tilesX;
  uint64_t tiles;
  std::atomic<uint64_t> nextTile{0};
  std::atomic<uint8_t> failed{0};

  bool stopRequested() const { return shouldStop != nullptr && shouldStop(context) != 0; }
  void fail() { failed.exchange(1); }
};

size_t roundUp8(size_t n) { return (n + 7) / 8 * 8; }

// lroundf (halves away from zero) clamped to 0...255, inline: the value is a weighted mean of
// code values, so it is never negative and v - trunc(v) is exact.
inline uint8_t roundedCodeValue(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  int whole = static_cast<int>(v);
  if (v - static_cast<float>(whole) >= 0.5f) ++whole;
  return static_cast<uint8_t>(whole);
}

// The working arrays of one tile, in planar floats. Rows are longer than the tile so that the
// kernels can always work on whole groups of 8; the extra columns repeat the edge like the border
// does, so every value they compute is defined, and none of it reaches a tile pixel. The row sums
// are kept for the last six rows only (the five of the window and the one leaving it), for each
// offset of one row of offsets.
inline constexpr int kOffsetsPerRow = 2 * kSearchRadius + 1;
inline constexpr size_t kRowSumRing = 2 * kPatchRadius + 2;

class TileArrays {
 public:
  TileArrays(int tileWidth, int tileHeight)
      : accStride(roundUp8(static_cast<size_t>(tileWidth))),
        paddedStride(accStride + 16),
        paddedRows(static_cast<size_t>(tileHeight) + 2 * kBorder),
        tileRows(static_cast<size_t>(tileHeight)) {}

  // False when the memory cannot be had.
  bool allocate() {
    const size_t planeSize = paddedStride * paddedRows;
    const size_t total = 3 * planeSize                                  // padded tile
                         + (accStride + 16)                             // distance map, one row at a time
                         + kOffsetsPerRow * kRowSumRing * accStride     // row sums
                         + kOffsetsPerRow * accStride                   // sliding 5-row sums
                         + 4 * accStride * tileRows;                    // colour and weight accumulators
    storage_.reset(new (std::nothrow) float[total]);
    if (!storage_) return false;
    float* next = storage_.get();
    for (float*& plane : padded) {
      plane = next;
      next += planeSize;
    }
    distance = next;
    next += accStride + 16;
    for (float*& ring : rowSums) {
      ring = next;
      next += kRowSumRing * accStride;
    }
    for (float*& sums : columnSums) {
      sums = next;
      next += accStride;
    }
    for (float*& plane : colour) {
      plane = next;
      next += accStride * tileRows;
    }
    weight = next;
    return true;
  }

  // Row sums of tile row yy - 2 for offset j.
  float* rowSumsAt(int j, int yy) { return rowSums[j] + static_cast<size_t>(yy) % kRowSumRing * accStride; }

  const size_t accStride;
  const size_t paddedStride;
  const size_t paddedRows;
  const size_t tileRows;
  float* padded[3] = {};
  float* distance = nullptr;
  float* rowSums[kOffsetsPerRow] = {};
  float* columnSums[kOffsetsPerRow] = {};
  float* colour[3] = {};
  float* weight = nullptr;

 private:
  std::unique_ptr<float[]> storage_;
};

// Filters tile `t` and writes it; false when the job was stopped or failed before the tile was
// complete (the tile is then left unwritten).
bool filterTile(Job& job, uint64_t t) {
  const int x0 = static_cast<int>(t % job.tilesX) * kTileSize;
  const int y0 = static_cast<int>(t / job.tilesX) * kTileSize;
  const int tw = std::min(job.width - x0, kTileSize);
  const int th = std::min(job.height - y0, kTileSize);

  TileArrays a(tw, th);
  if (!a.allocate()) {
    job.fail();
    return false;
  }
  const RowKernels& k = *job.kernels;
  const size_t ps = a.paddedStride;
  const size_t as = a.accStride;
  const int channels = job.channels;

  // The tile and its border; pixels beyond the image repeat the edge pixel.
  for (size_t i = 0; i < a.paddedRows; ++i) {
    const int sy = std::clamp(y0 + static_cast<int>(i) - kBorder, 0, job.height - 1);
    const uint8_t* sourceRow = job.source + static_cast<size_t>(channels) * static_cast<size_t>(sy) *
                                                static_cast<size_t>(job.width);
    float* r = a.padded[0] + i * ps;
    float* g = a.padded[1] + i * ps;
    float* b = a.padded[2] + i * ps;
    for (size_t j = 0; j < ps; ++j) {
      const int sx = std::clamp(x0 + static_cast<int>(j) - kBorder, 0, job.width - 1);
      const uint8_t* pixel = sourceRow + static_cast<size_t>(channels) * static_cast<size_t>(sx);
      if (channels == 4) {
        r[j] = pixel[0];
        g[j] = pixel[1];
        b[j] = pixel[2];
      } else {
        r[j] = pixel[0];
      }
    }
    if (channels == 1) {
      std::copy_n(r, ps, g);
      std::copy_n(r, ps, b);
    }
  }

  // Every pixel takes part in its own average with weight 1.
  for (size_t y = 0; y < a.tileRows; ++y) {
    for (int c = 0; c < 3; ++c) {
      std::copy_n(a.padded[c] + (y + kBorder) * ps + kBorder, as, a.colour[c] + y * as);
    }
    std::fill_n(a.weight + y * as, as, 1.0f);
  }

  const int sumRows = th + 2 * kPatchRadius;
  for (int dy = -kSearchRadius; dy <= kSearchRadius; ++dy) {
    if (job.failed.load() != 0 || job.stopRequested()) return false;
    int dxs[kOffsetsPerRow];
    int count = 0;
    for (int dx = -kSearchRadius; dx <= kSearchRadius; ++dx) {
      if (dx != 0 || dy != 0) dxs[count++] = dx;
    }
    const float* entering[kOffsetsPerRow] = {};
    const float* leaving[kOffsetsPerRow] = {};
    WeighRowArgs args{};
    args.columnSums = a.columnSums;
    args.dx = dxs;
    args.count = count;
    args.n = static_cast<int>(as);
    args.scale = job.scale;
    args.offset = job.offset;
    args.table = job.table;
    // Row yy of the row sums belongs to tile row yy - 2; once five are there, the patch distances
    // of tile row yy - 4 are complete.
    for (int yy = 0; yy < sumRows; ++yy) {
      const size_t here = static_cast<size_t>(yy + kBorder - kPatchRadius) * ps + (kBorder - kPatchRadius);
      for (int j = 0; j < count; ++j) {
        const size_t there =
            static_cast<size_t>(static_cast<ptrdiff_t>(here) + dy * static_cast<ptrdiff_t>(ps) + dxs[j]);
        k.distanceRow(a.padded[0] + here, a.padded[1] + here, a.padded[2] + here, a.padded[0] + there,
                      a.padded[1] + there, a.padded[2] + there, a.distance, static_cast<int>(as + 8));
        k.horizontalSums(a.distance, a.rowSumsAt(j, yy), static_cast<int>(as));
      }
      if (yy < 2 * kPatchRadius) continue;

      const size_t y = static_cast<size_t>(yy - 2 * kPatchRadius);
      if (y == 0) {
        for (int j = 0; j < count; ++j) {
          for (size_t x = 0; x < as; ++x) {
            a.columnSums[j][x] = a.rowSumsAt(j, 0)[x] + a.rowSumsAt(j, 1)[x] + a.rowSumsAt(j, 2)[x] +
                                 a.rowSumsAt(j, 3)[x] + a.rowSumsAt(j, 4)[x];
          }
        }
        args.entering = nullptr;
        args.leaving = nullptr;
      } else {
        for (int j = 0; j < count; ++j) {
          entering[j] = a.rowSumsAt(j, yy);
          leaving[j] = a.rowSumsAt(j, yy - 5);
        }
        args.entering = entering;
        args.leaving = leaving;
      }
      const size_t neighbour = static_cast<size_t>(static_cast<ptrdiff_t>((y + kBorder) * ps + kBorder) +
                                                   dy * static_cast<ptrdiff_t>(ps));
      for (int c = 0; c < 3; ++c) {
        args.neighbours[c] = a.padded[c] + neighbour;
        args.colour[c] = a.colour[c] + y * as;
      }
      args.weight = a.weight + y * as;
      k.weighRow(args);
    }
  }

  for (int y = 0; y < th; ++y) {
    const size_t row = static_cast<size_t>(y) * as;
    const size_t first = static_cast<size_t>(channels) *
                         (static_cast<size_t>(y0 + y) * static_cast<size_t>(job.width) + static_cast<size_t>(x0));
    uint8_t* out = job.destination + first;
    const uint8_t* in = job.source + first;
    for (int x = 0; x < tw; ++x) {
      const float w = a.weight[row + static_cast<size_t>(x)];
      for (int c = 0; c < (channels == 4 ? 3 : 1); ++c) {
        out[c] = roundedCodeValue(a.colour[c][row + static_cast<size_t>(x)] / w);
      }
      if (channels == 4) out[3] = in[3];
      out += channels;
      in += channels;
    }
  }
  return true;
}

void runWorker(Job& job) {
  for (;;) {
    const uint64_t t = job.nextTile.fetch_add(1);
    if (t >= job.tiles || job.failed.load() != 0) return;
    if (job.stopRequested()) return;
    if (!filterTile(job, t)) return;
  }
}

// The portable kernels: plain loops the compiler may vectorise with the baseline instruction set.
void portableDistanceRow(const float* a0, const float* a1, const float* a2, const float* b0, const float* b1,
                         const float* b2, float* d, int n) {
  for (int i = 0; i < n; ++i) {
    const float e0 = a0[i] - b0[i];
    const float e1 = a1[i] - b1[i];
    const float e2 = a2[i] - b2[i];
    d[i] = e0 * e0 + e1 * e1 + e2 * e2;
  }
}

void portableHorizontalSums(const float* d, float* sums, int n) {
  // The distances are whole numbers far below 2^24, so every sum is exact whatever its order.
  for (int x = 0; x < n; ++x) sums[x] = d[x] + d[x + 1] + d[x + 2] + d[x + 3] + d[x + 4];
}

void portableWeighRow(const WeighRowArgs& args) {
  for (int j = 0; j < args.count; ++j) {
    float* v = args.columnSums[j];
    if (args.entering != nullptr) {
      const float* entering = args.entering[j];
      const float* leaving = args.leaving[j];
      for (int x = 0; x < args.n; ++x) v[x] = v[x] + entering[x] - leaving[x];
    }
    const float* n0 = args.neighbours[0] + args.dx[j];
    const float* n1 = args.neighbours[1] + args.dx[j];
    const float* n2 = args.neighbours[2] + args.dx[j];
    for (int x = 0; x < args.n; ++x) {
      const float index = std::min(std::max(v[x] * args.scale - args.offset, 0.0f),
                                   static_cast<float>(kWeightTableSize - 1));
      const float w = args.table[static_cast<int>(index)];
      args.weight[x] += w;
      args.colour[0][x] += w * n0[x];
      args.colour[1][x] += w * n1[x];
      args.colour[2][x] += w * n2[x];
    }
  }
}

const RowKernels kPortable{"portable", portableDistanceRow, portableHorizontalSums, portableWeighRow};

}  // namespace

const WeightTable& weightTable() {
  static const WeightTable table = [] {
    WeightTable t{};
    for (int i = 0; i < kWeightTableSize; ++i) t[static_cast<size_t>(i)] = static_cast<float>(std::exp(-i / 256.0));
    return t;
  }();
  return table;
}

const RowKernels& portableKernels() { return kPortable; }

const RowKernels& bestKernels() {
  static const RowKernels* best = avx2Kernels();
  return best != nullptr ? *best : kPortable;
}

int32_t denoise(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height, int32_t channels,
                ShouldStop shouldStop, float h, void* context, const RowKernels& kernels, int mostWorkers,
                DenoiseReport* report) {
  if (report != nullptr) *report = DenoiseReport{};
  if (source == nullptr || destination == nullptr || source == destination) return 0;
  if (width < 1 || height < 1 || (channels != 1 && channels != 4)) return 0;
  if (!std::isfinite(h) || h < 1.0f || h > 64.0f) return 0;
  if (shouldStop != nullptr && shouldStop(context) != 0) return -1;

  Job job{};
  job.source = source;
  job.destination = destination;
  job.width = width;
  job.height = height;
  job.channels = channels;
  job.shouldStop = shouldStop;
  job.context = context;
  // (sum / 75 - h^2) / (0.81 h^2) * 256 = sum * 256 / (75 * 0.81 h^2) - 256 / 0.81: one multiply and
  // one subtraction instead of two divisions; the index may differ from the divided form by one
  // entry where it crosses a whole number, a relative change of 0.4 % in one weight.
  const double h2 = static_cast<double>(h) * h;
  job.scale = static_cast<float>(kWeightTableResolution / (kPatchValues * kFilterWidthFactor * h2));
  job.offset = static_cast<float>(kWeightTableResolution / static_cast<double>(kFilterWidthFactor));
  job.table = weightTable().data();
  job.kernels = &kernels;
  job.tilesX = (static_cast<uint64_t>(width) + kTileSize - 1) / kTileSize;
  const uint64_t tilesY = (static_cast<uint64_t>(height) + kTileSize - 1) / kTileSize;
  job.tiles = job.tilesX * tilesY;

  const int workers =
      static_cast<int>(std::min<uint64_t>(job.tiles, static_cast<uint64_t>(std::clamp(mostWorkers, 1, kMostWorkers))));
  std::vector<std::thread> threads;
  bool started = true;
  try {
    threads.reserve(static_cast<size_t>(workers - 1));
    for (int i = 1; i < workers; ++i) threads.emplace_back(runWorker, std::ref(job));
  } catch (const std::system_error&) {
    started = false;
  } catch (const std::bad_alloc&) {
    started = false;
  }
  if (started) {
    runWorker(job);
  } else {
    job.fail();
  }
  for (std::thread& thread : threads) thread.join();
  if (report != nullptr) report->workers = static_cast<int>(threads.size()) + (started ? 1 : 0);

  if (shouldStop != nullptr && shouldStop(context) != 0) return -1;
  return job.failed.load() == 0 ? 1 : 0;
}

}  // namespace orbisk::denoise
