#include "OrbiskCore/enhancement/noise_estimator.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <optional>
#include <vector>

#include "OrbiskCore/platform/drawing.h"

namespace orbisk::NoiseEstimator {
namespace {

constexpr int kPatchSide = 32;
constexpr int kPatchPixels = kPatchSide * kPatchSide;
constexpr int kMaxGrid = 8;
constexpr int kSmallestSide = 64;
constexpr int kClippedBelow = 8;
constexpr int kClippedAbove = 247;
constexpr double kCentre = 15.5;
// Turns a median absolute deviation into a standard deviation for normally distributed noise.
constexpr double kMADToSigma = 0.67448975;
constexpr int kBlockSide = 4;
constexpr double kStructureFactor = 0.45;
constexpr double kStructureFloor = 0.75;
// Below this level quantisation makes neighbouring residuals look correlated; the test is skipped.
constexpr double kCorrelationFrom = 1.5;
constexpr double kCorrelationLimit = 0.75;
constexpr double kPercentile = 0.35;

using Patch = std::array<double, kPatchPixels>;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return 0.5 * (values[(n - 1) / 2] + values[n / 2]);
}

bool correlated(const Patch& r, int dx, int dy) {
  double sab = 0, saa = 0, sbb = 0;
  for (int y = 0; y + dy < kPatchSide; ++y) {
    for (int x = 0; x + dx < kPatchSide; ++x) {
      const double a = r[y * kPatchSide + x];
      const double b = r[(y + dy) * kPatchSide + x + dx];
      sab += a * b;
      saa += a * a;
      sbb += b * b;
    }
  }
  return saa > 0 && sbb > 0 && std::abs(sab / std::sqrt(sbb * saa)) > kCorrelationLimit;
}

// The noise sigma of one channel of one patch, or nothing when the patch is not flat.
std::optional<double> flatPatch(const Patch& v) {
  int clipped = 0;
  for (double value : v) {
    if (value < kClippedBelow || value > kClippedAbove) ++clipped;
  }
  if (clipped >= kPatchPixels / 10) return std::nullopt;

  // Remove the best-fitting plane so that a smooth brightness gradient is not taken for noise.
  double sum = 0;
  for (double value : v) sum += value;
  const double mean = sum / kPatchPixels;
  double sxv = 0, syv = 0, sxx = 0;
  for (int y = 0; y < kPatchSide; ++y) {
    const double dy = y - kCentre;
    for (int x = 0; x < kPatchSide; ++x) {
      const double dx = x - kCentre;
      const double centred = v[y * kPatchSide + x] - mean;
      sxv += centred * dx;
      syv += centred * dy;
      sxx += dx * dx;
    }
  }
  // On a square patch the sums of dx^2 and dy^2 are equal.
  const double slopeX = sxv / sxx;
  const double slopeY = syv / sxx;
  Patch residual;
  for (int y = 0; y < kPatchSide; ++y) {
    const double dy = y - kCentre;
    for (int x = 0; x < kPatchSide; ++x) {
      const double dx = x - kCentre;
      residual[y * kPatchSide + x] = v[y * kPatchSide + x] - mean - dx * slopeX - dy * slopeY;
    }
  }

  std::vector<double> values(residual.begin(), residual.end());
  const double centre = median(values);
  for (double& value : values) value = std::abs(value - centre);
  const double sigma = median(std::move(values)) / kMADToSigma;

  // Structure: noise averages out over small blocks, edges and shapes do not.
  double blockSquares = 0;
  constexpr int kBlocksPerSide = kPatchSide / kBlockSide;
  for (int by = 0; by < kBlocksPerSide; ++by) {
    for (int bx = 0; bx < kBlocksPerSide; ++bx) {
      double blockSum = 0;
      for (int y = 0; y < kBlockSide; ++y) {
        for (int x = 0; x < kBlockSide; ++x) {
          blockSum += residual[(by * kBlockSide + y) * kPatchSide + bx * kBlockSide + x];
        }
      }
      const double blockMean = blockSum / (kBlockSide * kBlockSide);
      blockSquares += blockMean * blockMean;
    }
  }
  const double rms = std::sqrt(blockSquares / (kBlocksPerSide * kBlocksPerSide));
  if (rms > std::max(kStructureFactor * sigma, kStructureFloor)) return std::nullopt;

  // Texture: independent noise has no correlation between neighbours at small distances.
  if (sigma > kCorrelationFrom) {
    for (int lag : {1, 2, 4}) {
      if (correlated(residual, lag, 0) || correlated(residual, 0, lag)) return std::nullopt;
    }
  }
  return sigma;
}

}  // namespace

NoiseEstimate assess(const RasterImage& image, const CancellationToken& token) {
  NoiseEstimate estimate;
  if (!image.is8BitRGBOrGray()) return estimate;
  const int width = image.width();
  const int height = image.height();
  if (width < kSmallestSide || height < kSmallestSide) return estimate;

  const int columns = std::min(width / kPatchSide, kMaxGrid);
  const int rows = std::min(height / kPatchSide, kMaxGrid);
  std::vector<double> patchValues;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      token.check();
      // 64-bit products: a very wide image times the column index must not overflow.
      const int64_t x = int64_t{width - kPatchSide} * c / (columns - 1);
      const int64_t y = int64_t{height - kPatchSide} * r / (rows - 1);
      const std::optional<RasterImage> crop = cropped(image, PixelRect{x, y, kPatchSide, kPatchSide});
      if (!crop) continue;
      const std::vector<uint8_t> rgbx = renderedRGBX(*crop, kPatchSide, kPatchSide);

      double patchSigma = 0;
      bool flat = true;
      for (int k = 0; k < 3 && flat; ++k) {
        Patch channel;
        for (int i = 0; i < kPatchPixels; ++i) channel[i] = rgbx[static_cast<size_t>(i) * 4 + k];
        const std::optional<double> sigma = flatPatch(channel);
        if (sigma) {
          patchSigma = std::max(patchSigma, *sigma);
        } else {
          flat = false;
        }
      }
      if (flat) patchValues.push_back(patchSigma);
    }
  }

  estimate.sampledPatches = columns * rows;
  estimate.usablePatches = static_cast<int>(patchValues.size());
  const int needed = std::max(4, static_cast<int>(std::ceil(0.1 * estimate.sampledPatches)));
  if (estimate.usablePatches < needed) return estimate;
  std::sort(patchValues.begin(), patchValues.end());
  const auto index = static_cast<size_t>((estimate.usablePatches - 1) * kPercentile);
  estimate.sigma = patchValues[index];
  return estimate;
}

}  // namespace orbisk::NoiseEstimator
