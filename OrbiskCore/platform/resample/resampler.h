#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace orbisk {

// The weights that make each destination sample from a run of consecutive source samples
// along one axis.
struct AxisWeights {
  std::vector<int> first;       // first source index of destination i
  std::vector<int> count;       // number of source samples of destination i
  std::vector<float> weights;   // destination i's weights start at i * taps; they sum to 1
  int taps = 0;

  // Shrinking: every destination sample is the mean of the source area it covers, partly
  // covered source samples weighted by their share (area-correct, mean-preserving, no ringing).
  // Enlarging: Catmull-Rom interpolation (sharp, passes through the source samples), edges
  // clamped. Same size: the identity.
  static AxisWeights make(int source, int destination);
};

// A separable resampler of 8-bit samples that takes the source one row at a time (top to
// bottom), so that a caller can convert rows on the fly and never hold a full-size copy.
// Finished destination rows are handed to `emit` in order, as floating-point samples
// (`channels` per pixel, packed, 0...255 before rounding). One instance serves one thread.
class Resampler {
 public:
  using Emit = std::function<void(int y, const float* samples)>;

  Resampler(int sourceWidth, int sourceHeight, int width, int height, int channels, Emit emit);

  // Adds the next source row: `channels` 8-bit samples per pixel starting at `samples`, one
  // pixel's samples `pixelStride` bytes after the previous one's.
  void addRow(const uint8_t* samples, size_t pixelStride);

 private:
  template <int kChannels>
  void resampleRow(const uint8_t* samples, size_t pixelStride);

  int sourceWidth_;
  int sourceHeight_;
  int width_;
  int height_;
  int channels_;
  Emit emit_;
  AxisWeights horizontal_;
  AxisWeights vertical_;
  int nextSourceRow_ = 0;
  int firstOpenRow_ = 0;                      // destination rows before it are emitted
  std::vector<float> resampledRow_;           // the current source row, resampled horizontally
  std::vector<std::vector<float>> openRows_;  // accumulators of destination rows, by index
};

// Nearest-neighbour sampling of whole pixels of any size: destination pixel (x, y) takes the
// source pixel under its centre. `source` points at the first row, rows `sourceStride` apart.
void resampleNearest(const uint8_t* source, int sourceWidth, int sourceHeight, size_t sourceStride,
                     size_t pixelBytes, uint8_t* destination, int width, int height, size_t destinationStride);

}  // namespace orbisk
