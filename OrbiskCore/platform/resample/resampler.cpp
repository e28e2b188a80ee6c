/*
 * Resizes 8-bit images by weighted sums, one source row at a time, or by copying the nearest whole
 * pixel. For the weighted way, each axis gets its table of weights up front; a source row is
 * resampled across into one scratch row, which is then added to the accumulators of the
 * destination rows that read it. A destination row is emitted and its memory freed once its last
 * source row has arrived. Source rows must therefore come top to bottom, and the last destination
 * row appears only after all of them. resampleNearest() keeps no state and uses none of the
 * tables.
 */
#include "OrbiskCore/platform/resample/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orbisk {
namespace {

// The kernel is 1 at distance 0 and 0 at distances 1 and 2, so a destination centre that falls on
// a source sample reproduces it. Between 1 and 2 it is negative, so an enlarged sample can fall
// below 0 or rise above 255 next to a hard edge.
double catmullRom(double x) {
  x = std::fabs(x);
  if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
  if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
  return 0.0;
}

}  // namespace

AxisWeights AxisWeights::make(int source, int destination) {
  if (source < 1 || destination < 1) throw std::invalid_argument("empty resampling axis");
  AxisWeights axis;
  const auto n = static_cast<size_t>(destination);
  axis.first.resize(n);
  axis.count.resize(n);
  if (destination == source) {
    axis.taps = 1;
    axis.weights.assign(n, 1.0f);
    for (int i = 0; i < destination; ++i) {
      axis.first[i] = i;
      axis.count[i] = 1;
    }
    return axis;
  }

  if (destination < source) {
    // Destination i covers source [i * source / destination, (i + 1) * source / destination).
    // In units of 1 / destination everything is an integer, so the coverage is exact.
    axis.taps = source / destination + 2;
    // A span can touch two samples more than its whole length: from 5 to 3, destination 1 runs
    // from 5/3 to 10/3 and touches samples 1, 2 and 3. Slots beyond a destination's count stay
    // zero.
    axis.weights.assign(n * static_cast<size_t>(axis.taps), 0.0f);
    const int64_t s = source;
    const int64_t d = destination;
    for (int64_t i = 0; i < d; ++i) {
      const int64_t lo = i * s;        // scaled by d
      const int64_t hi = (i + 1) * s;  // scaled by d
      const int64_t firstIndex = lo / d;
      // hi is exclusive, hence the - 1: from 4 to 2, destination 0 ends at 4 / 2 = 2 and must not
      // list sample 2 with no coverage.
      const int64_t lastIndex = std::min<int64_t>((hi - 1) / d, s - 1);
      axis.first[i] = static_cast<int>(firstIndex);
      axis.count[i] = static_cast<int>(lastIndex - firstIndex + 1);
      for (int64_t k = firstIndex; k <= lastIndex; ++k) {
        // From 5 to 2, destination 0 spans 0 to 5 in scaled units and covers 2, 2 and 1 of samples
        // 0, 1 and 2, giving weights 0.4, 0.4 and 0.2. The coverages add up to s, so the weights
        // add up to 1.
        const int64_t covered = std::min(hi, (k + 1) * d) - std::max(lo, k * d);
        axis.weights[static_cast<size_t>(i * axis.taps + (k - firstIndex))] =
            static_cast<float>(static_cast<double>(covered) / static_cast<double>(s));
      }
    }
    return axis;
  }

  // Enlarging: four Catmull-Rom taps around the source position of each destination centre;
  // taps beyond an edge fall onto the edge sample.
  axis.taps = 4;
  axis.weights.assign(n * 4, 0.0f);
  for (int i = 0; i < destination; ++i) {
    // Centres are aligned, not corners: from 2 to 4, destination 0 has its centre at 0.5 * 2 / 4 -
    // 0.5 = -0.25, which makes base -2 and the taps -2 to 1.
    const double centre = (i + 0.5) * source / destination - 0.5;
    const int base = static_cast<int>(std::floor(centre)) - 1;
    const int firstIndex = std::clamp(base, 0, source - 1);
    const int lastIndex = std::clamp(base + 3, 0, source - 1);
    axis.first[i] = firstIndex;
    axis.count[i] = lastIndex - firstIndex + 1;
    double sum = 0.0;
    double weights[4] = {0, 0, 0, 0};
    for (int t = 0; t < 4; ++t) {
      const int index = std::clamp(base + t, 0, source - 1);
      const double w = catmullRom(centre - (base + t));
      // Taps clamped to the same edge sample add up in one slot. In the example above, taps -2, -1
      // and 0 all go to sample 0 and tap 1 to sample 1, so count is 2.
      weights[index - firstIndex] += w;
      sum += w;
    }
    for (int t = 0; t < axis.count[i]; ++t)
      axis.weights[static_cast<size_t>(i) * 4 + t] = static_cast<float>(weights[t] / sum);
  }
  return axis;
}

Resampler::Resampler(int sourceWidth, int sourceHeight, int width, int height, int channels, Emit emit)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      width_(width),
      height_(height),
      channels_(channels),
      emit_(std::move(emit)),
      horizontal_(AxisWeights::make(sourceWidth, width)),
      vertical_(AxisWeights::make(sourceHeight, height)),
      resampledRow_(static_cast<size_t>(width) * static_cast<size_t>(channels)),
      openRows_(static_cast<size_t>(height)) {
  if (channels < 1) throw std::invalid_argument("no channels to resample");
}

template <int kChannels>
void Resampler::resampleRow(const uint8_t* samples, size_t pixelStride) {
  // kChannels 0: any number, known only at run time.
  const size_t channels = kChannels > 0 ? static_cast<size_t>(kChannels) : static_cast<size_t>(channels_);
  const size_t taps = static_cast<size_t>(horizontal_.taps);
#if defined(__SSE2__)
  if constexpr (kChannels == 3 || kChannels == 4) {
    // The channels of a pixel side by side in one register: each lane makes exactly the products
    // and sums, in the same order and single precision, of the plain loop below.
    const __m128i zero = _mm_setzero_si128();
    // Four bytes are read per pixel; the last pixel of a row of three-byte pixels has only three.
    const uint8_t* lastPixel = samples + static_cast<size_t>(sourceWidth_ - 1) * pixelStride;
    // With a stride of four or more, the byte after a three-channel pixel is read as well, so it
    // must be readable even for the last pixel.
    const bool lastIsShort = kChannels == 3 && pixelStride < 4;
    for (int x = 0; x < width_; ++x) {
      const float* weights = horizontal_.weights.data() + static_cast<size_t>(x) * taps;
      const uint8_t* in = samples + static_cast<size_t>(horizontal_.first[x]) * pixelStride;
      __m128 sums = _mm_setzero_ps();
      for (int t = 0; t < horizontal_.count[x]; ++t, in += pixelStride) {
        uint32_t bytes = 0;
        if (lastIsShort && in == lastPixel) {
          std::memcpy(&bytes, in, 3);
        } else {
          std::memcpy(&bytes, in, 4);
        }
        // Interleaving with zero widens the bytes to 16 and then 32 bits without a sign, as the
        // conversion to float needs.
        const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), zero);
        const __m128 values = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
        sums = _mm_add_ps(sums, _mm_mul_ps(_mm_set1_ps(weights[t]), values));
      }
      float lanes[4];
      _mm_storeu_ps(lanes, sums);
      // Only the real channels are copied: with three, the fourth lane holds a stray byte's sum,
      // and storing it would run past the end of the row at the last pixel.
      std::memcpy(resampledRow_.data() + static_cast<size_t>(x) * channels, lanes, sizeof(float) * channels);
    }
    return;
  }
#endif
  for (int x = 0; x < width_; ++x) {
    float* out = resampledRow_.data() + static_cast<size_t>(x) * channels;
    const float* weights = horizontal_.weights.data() + static_cast<size_t>(x) * taps;
    const uint8_t* in = samples + static_cast<size_t>(horizontal_.first[x]) * pixelStride;
    if constexpr (kChannels > 0) {
      float sums[kChannels] = {};
      for (int t = 0; t < horizontal_.count[x]; ++t, in += pixelStride)
        for (int c = 0; c < kChannels; ++c) sums[c] += weights[t] * static_cast<float>(in[c]);
      for (int c = 0; c < kChannels; ++c) out[c] = sums[c];
    } else {
      // The sums build up in the output itself, which still holds the previous source row.
      std::fill(out, out + channels, 0.0f);
      for (int t = 0; t < horizontal_.count[x]; ++t, in += pixelStride)
        for (size_t c = 0; c < channels; ++c) out[c] += weights[t] * static_cast<float>(in[c]);
    }
  }
}

void Resampler::addRow(const uint8_t* samples, size_t pixelStride) {
  if (nextSourceRow_ >= sourceHeight_) throw std::logic_error("more rows than the source has");
  const int sourceRow = nextSourceRow_++;

  switch (channels_) {
    case 1:
      resampleRow<1>(samples, pixelStride);
      break;
    case 3:
      resampleRow<3>(samples, pixelStride);
      break;
    case 4:
      resampleRow<4>(samples, pixelStride);
      break;
    default:
      resampleRow<0>(samples, pixelStride);
      break;
  }

  // Add the row to every destination row that reads it; emit the rows it completes.
  for (int y = firstOpenRow_; y < height_ && vertical_.first[y] <= sourceRow; ++y) {
    // Neighbouring destination rows can share a source row: from 5 to 2, source row 2 is the last
    // tap of row 0 and the first tap of row 1.
    const int tap = sourceRow - vertical_.first[y];
    if (tap >= vertical_.count[y]) continue;
    auto& accumulator = openRows_[static_cast<size_t>(y)];
    // Allocated at the first contribution, so memory is held only for rows that are begun but not
    // yet emitted.
    if (accumulator.empty()) accumulator.assign(resampledRow_.size(), 0.0f);
    const float w = vertical_.weights[static_cast<size_t>(y) * static_cast<size_t>(vertical_.taps) + tap];
    for (size_t i = 0; i < resampledRow_.size(); ++i) accumulator[i] += w * resampledRow_[i];
  }
  while (firstOpenRow_ < height_ && vertical_.first[firstOpenRow_] + vertical_.count[firstOpenRow_] - 1 <= sourceRow) {
    auto& accumulator = openRows_[static_cast<size_t>(firstOpenRow_)];
    // The samples are valid only during the call, as the buffer is freed right after it; emit must
    // copy what it keeps.
    emit_(firstOpenRow_, accumulator.data());
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<float>().swap(accumulator);
    ++firstOpenRow_;
  }
}

void resampleNearest(const uint8_t* source, int sourceWidth, int sourceHeight, size_t sourceStride,
                     size_t pixelBytes, uint8_t* destination, int width, int height, size_t destinationStride) {
  for (int y = 0; y < height; ++y) {
    // The centre of destination row y, (y + 0.5) * sourceHeight / height, rounded down.
    const int64_t sy = ((2 * int64_t{y} + 1) * sourceHeight) / (2 * int64_t{height});
    const uint8_t* sourceRow = source + sourceStride * static_cast<size_t>(sy);
    uint8_t* out = destination + destinationStride * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x) {
      // From 5 to 2 this picks 1 * 5 / 4 = 1 and 3 * 5 / 4 = 3. As 2 * x + 1 is less than 2 *
      // width, the index stays inside the source without a clamp.
      const int64_t sx = ((2 * int64_t{x} + 1) * sourceWidth) / (2 * int64_t{width});
      std::memcpy(out + pixelBytes * static_cast<size_t>(x), sourceRow + pixelBytes * static_cast<size_t>(sx),
                  pixelBytes);
    }
  }
}

}  // namespace orbisk
