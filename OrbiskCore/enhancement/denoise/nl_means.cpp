#include "OrbiskCore/enhancement/denoise/nl_means.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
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

size_t roundUpToRowMultiple(size_t n) { return (n + kRowMultiple - 1) / kRowMultiple * kRowMultiple; }

// lroundf (halves away from zero) clamped to 0...255, inline: the value is a weighted mean of
// code values, so it is never negative and v - trunc(v) is exact. The SIMD kernels round the same
// way: truncate, then add one where the remainder is at least one half.
inline uint8_t roundedCodeValue(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  int whole = static_cast<int>(v);
  if (v - static_cast<float>(whole) >= 0.5f) ++whole;
  return static_cast<uint8_t>(whole);
}

// Weights are worked out for the tile's rows and the kSearchRadius rows above them, and for the
// tile's columns with kSearchRadius columns on either side: the pixels whose mirrored offsets reach
// a tile pixel.
inline constexpr int kWeightMargin = kSearchRadius;
// The padded planes reach kBorder rows above and below the tile (the patch rows of the weights'
// rows and of their offsets, which point down or along the row) and kPaddedLeft columns to the
// left (a weight column kWeightMargin to the left, its patch, and its offset up to kSearchRadius
// further left).
inline constexpr int kPaddedLeft = kWeightMargin + kPatchRadius + kSearchRadius;  // 10
// Row sums are kept for the five rows of the window and the one leaving it; weights for the row
// being filtered and the kSearchRadius rows above it.
inline constexpr size_t kRowSumRing = 2 * kPatchRadius + 2;
inline constexpr size_t kWeightRing = kSearchRadius + 1;
// How often a tile asks whether to stop (and whether another worker failed), in weight rows.
inline constexpr int kRowsBetweenChecks = 16;

// The forward offsets in the order of their weight rows: (1, 0) ... (4, 0), then the rows dy = 1
// ... 4 with dx = -4 ... 4.
constexpr int forwardIndex(int dx, int dy) {
  return dy == 0 ? dx - 1 : kSearchRadius + (dy - 1) * (2 * kSearchRadius + 1) + dx + kSearchRadius;
}

struct ForwardOffset {
  int dx;
  int dy;
};

constexpr std::array<ForwardOffset, kForwardOffsets> forwardOffsets() {
  std::array<ForwardOffset, kForwardOffsets> offsets{};
  for (int dy = 0; dy <= kSearchRadius; ++dy) {
    for (int dx = -kSearchRadius; dx <= kSearchRadius; ++dx) {
      if (dy > 0 || dx > 0) offsets[static_cast<size_t>(forwardIndex(dx, dy))] = {dx, dy};
    }
  }
  return offsets;
}

inline constexpr std::array<ForwardOffset, kForwardOffsets> kForward = forwardOffsets();

// The working arrays of a worker, shaped for each tile, in planar floats. Rows are longer than the
// tile so that the kernels always work on whole groups of kRowMultiple; the extra columns repeat the
// edge like the border does, so every value they compute is defined, and none of it reaches a tile
// pixel.
//
// Columns: tile column x is entry x of a filtered row, entry x + kWeightMargin of a weight row, a
// row sum row or a column sum row, and entry x + kPaddedLeft of a padded row. Rows: tile row y is
// row y + kBorder of the padded planes.
class TileArrays {
 public:
  // False when the memory cannot be had. Made once for a whole tile, the largest shape.
  bool allocate() {
    storage_.reset(new (std::nothrow) float[layout(kTileSize, kTileSize)]);
    filteredStorage_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(4 * kTileSize * kTileSize)]);
    return storage_ && filteredStorage_;
  }

  // Lays the arrays out for a tile of tileWidth x tileHeight (at most kTileSize each).
  void shape(int tileWidth, int tileHeight, int channels) {
    layout(tileWidth, tileHeight);
    float* const base = storage_.get();
    for (int c = 0; c < 3; ++c) padded[c] = base + paddedAt_[c];
    rowSums = base + rowSumsAt_;
    for (int j = 0; j < kForwardOffsets; ++j) columnSums[j] = base + columnSumsAt_ + static_cast<size_t>(j) * weightStride;
    weights = base + weightsAt_;
    filtered = filteredStorage_.get();
    filteredStride = accStride * static_cast<size_t>(channels);
  }

  // Row sums of tile row y (y >= -kBorder) for forward offset j.
  float* rowSumsAt(int j, int y) {
    const size_t slot = static_cast<size_t>(y + kBorder) % kRowSumRing;
    return rowSums + (slot * kForwardOffsets + static_cast<size_t>(j)) * weightStride;
  }
  // Weights of tile row y (y >= -kWeightMargin) for forward offset j.
  float* weightsAt(int j, int y) {
    const size_t slot = static_cast<size_t>(y + kWeightMargin) % kWeightRing;
    return weights + (slot * kForwardOffsets + static_cast<size_t>(j)) * weightStride;
  }

  size_t accStride = 0;
  size_t weightStride = 0;
  size_t paddedStride = 0;
  size_t paddedRows = 0;
  float* padded[3] = {};
  float* rowSums = nullptr;
  float* columnSums[kForwardOffsets] = {};
  float* weights = nullptr;
  // The filtered tile, filteredStride bytes a row; written to the destination once the whole tile
  // is done, so that a stopped call leaves whole tiles unwritten rather than half-filtered ones.
  uint8_t* filtered = nullptr;
  size_t filteredStride = 0;

 private:
  // Sets the strides and where each array starts; returns the floats needed.
  size_t layout(int tileWidth, int tileHeight) {
    accStride = roundUpToRowMultiple(static_cast<size_t>(tileWidth));
    weightStride = accStride + kRowMultiple;
    paddedStride = weightStride + 2 * kRowMultiple;
    paddedRows = static_cast<size_t>(tileHeight) + 2 * kBorder;
    size_t next = 0;
    for (size_t& at : paddedAt_) {
      at = next;
      next += paddedStride * paddedRows;
    }
    rowSumsAt_ = next;
    next += kForwardOffsets * kRowSumRing * weightStride;
    columnSumsAt_ = next;
    next += kForwardOffsets * weightStride;
    weightsAt_ = next;
    next += kForwardOffsets * kWeightRing * weightStride;
    return next;
  }

  size_t paddedAt_[3] = {};
  size_t rowSumsAt_ = 0;
  size_t columnSumsAt_ = 0;
  size_t weightsAt_ = 0;
  std::unique_ptr<float[]> storage_;
  std::unique_ptr<uint8_t[]> filteredStorage_;
};

// The tile and its border; pixels beyond the image repeat the edge pixel.
void fillPadded(const Job& job, TileArrays& a, int x0, int y0) {
  const int channels = job.channels;
  const int ps = static_cast<int>(a.paddedStride);
  // Padded columns [inside, beyond) lie over the image; those before and after repeat its edges.
  const int inside = std::clamp(kPaddedLeft - x0, 0, ps);
  const int beyond = std::clamp(job.width - x0 + kPaddedLeft, inside, ps);
  for (size_t i = 0; i < a.paddedRows; ++i) {
    const int sy = std::clamp(y0 + static_cast<int>(i) - kBorder, 0, job.height - 1);
    const uint8_t* sourceRow = job.source + static_cast<size_t>(channels) * static_cast<size_t>(sy) *
                                                static_cast<size_t>(job.width);
    float* plane[3] = {a.padded[0] + i * a.paddedStride, a.padded[1] + i * a.paddedStride,
                       a.padded[2] + i * a.paddedStride};
    const uint8_t* pixel = sourceRow + static_cast<size_t>(channels) * static_cast<size_t>(x0 + inside - kPaddedLeft);
    float* const from[3] = {plane[0] + inside, plane[1] + inside, plane[2] + inside};
    job.kernels->widenRow(pixel, channels, from, beyond - inside);
    const uint8_t* lastPixel = sourceRow + static_cast<size_t>(channels) * static_cast<size_t>(job.width - 1);
    for (int c = 0; c < (channels == 4 ? 3 : 1); ++c) {
      std::fill(plane[c], plane[c] + inside, static_cast<float>(sourceRow[c]));
      std::fill(plane[c] + beyond, plane[c] + ps, static_cast<float>(lastPixel[c]));
    }
    if (channels == 1) {
      std::copy_n(plane[0], ps, plane[1]);
      std::copy_n(plane[0], ps, plane[2]);
    }
  }
}

// Where tile row y's first distance lies in the padded planes: the row sums of weight column
// -kWeightMargin start kPatchRadius columns further left.
size_t distanceStart(const TileArrays& a, int y) {
  return static_cast<size_t>(y + kBorder) * a.paddedStride + (kPaddedLeft - kWeightMargin - kPatchRadius);
}

ptrdiff_t forwardShift(const TileArrays& a, int j) {
  const ForwardOffset d = kForward[static_cast<size_t>(j)];
  return static_cast<ptrdiff_t>(d.dy) * static_cast<ptrdiff_t>(a.paddedStride) + d.dx;
}

// Filters tile `t` and writes it; false when the job was stopped or failed before the tile was
// complete (the tile is then left unwritten).
bool filterTile(Job& job, TileArrays& a, uint64_t t) {
  const int x0 = static_cast<int>(t % job.tilesX) * kTileSize;
  const int y0 = static_cast<int>(t / job.tilesX) * kTileSize;
  const int tw = std::min(job.width - x0, kTileSize);
  const int th = std::min(job.height - y0, kTileSize);

  a.shape(tw, th, job.channels);
  const RowKernels& k = *job.kernels;
  const size_t ps = a.paddedStride;
  const size_t ws = a.weightStride;
  const int channels = job.channels;
  fillPadded(job, a, x0, y0);

  WeighRowArgs weigh{};
  float* entering[kForwardOffsets] = {};
  const float* leaving[kForwardOffsets] = {};
  float* weightRows[kForwardOffsets] = {};
  ptrdiff_t forwardShifts[kForwardOffsets] = {};
  for (int j = 0; j < kForwardOffsets; ++j) forwardShifts[j] = forwardShift(a, j);
  weigh.shifts = forwardShifts;
  weigh.columnSums = a.columnSums;
  weigh.weights = weightRows;
  weigh.count = kForwardOffsets;
  weigh.n = static_cast<int>(ws);
  weigh.scale = job.scale;
  weigh.offset = job.offset;
  weigh.table = job.table;

  const float* neighbourWeights[kNeighbours] = {};
  ptrdiff_t shifts[kNeighbours] = {};
  AccumulateRowArgs accumulate{};
  accumulate.weights = neighbourWeights;
  accumulate.shifts = shifts;
  accumulate.colours = channels == 4 ? 3 : 1;
  accumulate.n = static_cast<int>(a.accStride);

  for (int r = -kWeightMargin; r < th; ++r) {
    if ((r + kWeightMargin) % kRowsBetweenChecks == 0 && (job.failed.load() != 0 || job.stopRequested())) {
      return false;
    }
    // The weights of row r: its 5-row window of row sums is rows r - 2 ... r + 2.
    if (r == -kWeightMargin) {
      for (int j = 0; j < kForwardOffsets; ++j) {
        float* v = a.columnSums[j];
        std::fill_n(v, ws, 0.0f);
        for (int y = r - kPatchRadius; y <= r + kPatchRadius; ++y) {
          const size_t start = distanceStart(a, y);
          const float* here[3] = {a.padded[0] + start, a.padded[1] + start, a.padded[2] + start};
          float* sums = a.rowSumsAt(j, y);
          k.rowSums(here, forwardShift(a, j), sums, static_cast<int>(ws));
          for (size_t x = 0; x < ws; ++x) v[x] += sums[x];
        }
      }
      weigh.entering = nullptr;
      weigh.leaving = nullptr;
    } else {
      const size_t start = distanceStart(a, r + kPatchRadius);
      for (int c = 0; c < 3; ++c) weigh.here[c] = a.padded[c] + start;
      for (int j = 0; j < kForwardOffsets; ++j) {
        entering[j] = a.rowSumsAt(j, r + kPatchRadius);
        leaving[j] = a.rowSumsAt(j, r - kPatchRadius - 1);
      }
      weigh.entering = entering;
      weigh.leaving = leaving;
    }
    for (int j = 0; j < kForwardOffsets; ++j) weightRows[j] = a.weightsAt(j, r);
    k.weighRow(weigh);
    if (r < 0) continue;

    // Row r's 80 neighbours in the search order. An offset before the centre reads the weight of
    // its mirror, which the neighbour computed in its own (earlier) row.
    int n = 0;
    for (int dy = -kSearchRadius; dy <= kSearchRadius; ++dy) {
      for (int dx = -kSearchRadius; dx <= kSearchRadius; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const bool mirrored = dy < 0 || (dy == 0 && dx < 0);
        neighbourWeights[n] = mirrored ? a.weightsAt(forwardIndex(-dx, -dy), r + dy) + kWeightMargin + dx
                                       : a.weightsAt(forwardIndex(dx, dy), r) + kWeightMargin;
        shifts[n] = static_cast<ptrdiff_t>(dy) * static_cast<ptrdiff_t>(ps) + dx;
        ++n;
      }
    }
    const size_t pixel = static_cast<size_t>(r + kBorder) * ps + kPaddedLeft;
    for (int c = 0; c < 3; ++c) accumulate.pixels[c] = a.padded[c] + pixel;
    accumulate.out = a.filtered + static_cast<size_t>(r) * a.filteredStride;
    k.accumulateRow(accumulate);
  }

  for (int y = 0; y < th; ++y) {
    const size_t first = static_cast<size_t>(channels) *
                         (static_cast<size_t>(y0 + y) * static_cast<size_t>(job.width) + static_cast<size_t>(x0));
    const uint8_t* filtered = a.filtered + static_cast<size_t>(y) * a.filteredStride;
    if (channels == 1) {
      std::copy_n(filtered, tw, job.destination + first);
      continue;
    }
    k.finishRow(filtered, job.source + first, job.destination + first, tw);
  }
  return true;
}

void runWorker(Job& job) {
  TileArrays arrays;
  bool allocated = false;
  for (;;) {
    const uint64_t t = job.nextTile.fetch_add(1);
    if (t >= job.tiles || job.failed.load() != 0) return;
    if (job.stopRequested()) return;
    // The arrays are made with the first tile and serve every later one.
    if (!allocated && !(allocated = arrays.allocate())) {
      job.fail();
      return;
    }
    if (!filterTile(job, arrays, t)) return;
  }
}

// The portable kernels: plain loops the compiler may vectorise with the baseline instruction set.
void portableRowSums(const float* const* here, ptrdiff_t shift, float* sums, int n) {
  float d[kLongestRow + kRowMultiple];
  for (int i = 0; i < n + 2 * kPatchRadius; ++i) {
    const float e0 = here[0][i] - here[0][i + shift];
    const float e1 = here[1][i] - here[1][i + shift];
    const float e2 = here[2][i] - here[2][i + shift];
    d[i] = e0 * e0 + e1 * e1 + e2 * e2;
  }
  // The distances are whole numbers far below 2^24, so every sum is exact whatever its order.
  for (int x = 0; x < n; ++x) sums[x] = d[x] + d[x + 1] + d[x + 2] + d[x + 3] + d[x + 4];
}

void portableWidenRow(const uint8_t* pixels, int channels, float* const* planes, int n) {
  for (int x = 0; x < n; ++x, pixels += channels) {
    for (int c = 0; c < (channels == 4 ? 3 : 1); ++c) planes[c][x] = pixels[c];
  }
}

void portableFinishRow(const uint8_t* filtered, const uint8_t* source, uint8_t* out, int n) {
  for (int x = 0; x < 4 * n; x += 4) {
    uint32_t pixel;
    uint32_t fourth;
    std::memcpy(&pixel, filtered + x, 4);
    std::memcpy(&fourth, source + x, 4);
    pixel |= fourth & kFourthByte;
    std::memcpy(out + x, &pixel, 4);
  }
}

// The multiply-adds round the product first: a library fma would cost a call each on processors
// without the instruction, where this kernel runs. Its results may therefore differ from the SIMD
// kernels' by a rounding, at most one code value in the output.
void portableWeighRow(const WeighRowArgs& args) {
  for (int j = 0; j < args.count; ++j) {
    float* v = args.columnSums[j];
    if (args.entering != nullptr) {
      float* entering = args.entering[j];
      portableRowSums(args.here, args.shifts[j], entering, args.n);
      const float* leaving = args.leaving[j];
      for (int x = 0; x < args.n; ++x) v[x] = v[x] + entering[x] - leaving[x];
    }
    float* weights = args.weights[j];
    for (int x = 0; x < args.n; ++x) {
      const float index = std::min(std::max(v[x] * args.scale - args.offset, 0.0f),
                                   static_cast<float>(kWeightTableSize - 1));
      weights[x] = args.table[static_cast<int>(index)];
    }
  }
}

void portableAccumulateRow(const AccumulateRowArgs& args) {
  for (int x = 0; x < args.n; ++x) {
    float weight = 1.0f;
    float colour[3] = {args.pixels[0][x], args.pixels[1][x], args.pixels[2][x]};
    for (int j = 0; j < kNeighbours; ++j) {
      const float w = args.weights[j][x];
      weight += w;
      for (int c = 0; c < args.colours; ++c) colour[c] += w * args.pixels[c][x + args.shifts[j]];
    }
    if (args.colours == 1) {
      args.out[x] = roundedCodeValue(colour[0] / weight);
      continue;
    }
    for (int c = 0; c < 3; ++c) args.out[4 * x + c] = roundedCodeValue(colour[c] / weight);
    args.out[4 * x + 3] = 0;
  }
}

const RowKernels kPortable{"portable",       false,       portableRowSums,  portableWeighRow, portableAccumulateRow,
                           portableWidenRow, portableFinishRow};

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
  static const RowKernels* best = avx512Kernels() != nullptr ? avx512Kernels() : avx2Kernels();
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
