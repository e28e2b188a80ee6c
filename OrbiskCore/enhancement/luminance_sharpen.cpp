#include "OrbiskCore/enhancement/luminance_sharpen.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "OrbiskCore/enhancement/sample_layout.h"

namespace orbisk {
namespace {

// Beyond three sigmas a Gaussian's weights no longer change an 8-bit result; the cap only guards
// against absurd radii.
constexpr int kMaxHalfWidth = 64;

// A band of fewer rows is not worth a thread of its own.
constexpr int kMinimumBandRows = 64;

int halfWidthOf(float radius) {
  if (!(radius > 0)) return 0;
  return std::min(kMaxHalfWidth, static_cast<int>(std::ceil(3.0 * radius)));
}

std::vector<float> gaussianKernel(float radius) {
  if (!(radius > 0)) return {1.0f};
  const int halfWidth = halfWidthOf(radius);
  std::vector<float> kernel(static_cast<size_t>(2 * halfWidth + 1));
  double sum = 0;
  for (int i = -halfWidth; i <= halfWidth; ++i) {
    const double weight = std::exp(-(static_cast<double>(i) * i) / (2.0 * radius * radius));
    kernel[static_cast<size_t>(i + halfWidth)] = static_cast<float>(weight);
    sum += weight;
  }
  for (float& weight : kernel) weight = static_cast<float>(weight / sum);
  return kernel;
}

// Rounds half away from zero and clamps to 0...255; after clamping the value is not negative, so
// adding one half and truncating rounds the same way as lround, without a library call per sample.
uint8_t toByte(float value) { return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f); }

}  // namespace

LuminanceSharpening luminanceSharpening(double sharpening) {
  return LuminanceSharpening{static_cast<float>(0.8 * sharpening), 1.0f};
}

int luminanceSharpeningReach(const LuminanceSharpening& parameters) { return halfWidthOf(parameters.radius); }

namespace {

// Sharpens rows [firstRow, endRow) of `image` into `output` (rows of `outputRowBytes`). The blur
// reads the rows it needs around the band itself, so bands are independent of one another and
// each output row is the same whichever band makes it.
void sharpenRows(const RasterImage& image, const SampleLayout& samples, const std::vector<float>& kernel,
                 float sharpness, uint8_t* output, size_t outputRowBytes, int firstRow, int endRow) {
  const size_t width = static_cast<size_t>(image.width());
  const int height = image.height();
  const size_t channels = samples.gray ? 1 : 4;
  const int halfWidth = static_cast<int>(kernel.size() / 2);

  // Luma of one source row, with the edge values repeated halfWidth times on either side so that
  // the horizontal pass needs no bounds checks.
  std::vector<float> padded(width + 2 * static_cast<size_t>(halfWidth));
  float* const luma = padded.data() + halfWidth;
  const auto readLuma = [&](int y) {
    const uint8_t* pixel = image.row(y) + samples.firstSample;
    for (size_t x = 0; x < width; ++x, pixel += samples.pixelBytes) {
      luma[x] = samples.gray ? pixel[0] : 0.299f * pixel[0] + 0.587f * pixel[1] + 0.114f * pixel[2];
    }
    std::fill(padded.begin(), padded.begin() + halfWidth, luma[0]);
    std::fill(padded.end() - halfWidth, padded.end(), luma[width - 1]);
  };

  // Horizontally blurred luma of the rows the vertical pass still needs, in a ring: row j lives in
  // slot j mod ringRows, and output row y reads rows y - halfWidth ... y + halfWidth only.
  const size_t ringRows = kernel.size();
  std::vector<float> ring(ringRows * width);
  int blurredUpTo = std::max(firstRow - halfWidth, 0);  // rows from the band's reach up to this are in the ring
  const auto blurRow = [&](int y) {
    readLuma(y);
    float* out = ring.data() + static_cast<size_t>(y) % ringRows * width;
    std::fill(out, out + width, 0.0f);
    for (size_t i = 0; i < kernel.size(); ++i) {
      const float weight = kernel[i];
      const float* in = padded.data() + i;
      for (size_t x = 0; x < width; ++x) out[x] += weight * in[x];
    }
  };

  std::vector<float> blurred(width);
  for (int y = firstRow; y < endRow; ++y) {
    const int needed = std::min(y + halfWidth, height - 1);
    while (blurredUpTo <= needed) blurRow(blurredUpTo++);

    std::fill(blurred.begin(), blurred.end(), 0.0f);
    for (int i = -halfWidth; i <= halfWidth; ++i) {
      const int source = std::clamp(y + i, 0, height - 1);
      const float weight = kernel[static_cast<size_t>(i + halfWidth)];
      const float* row = ring.data() + static_cast<size_t>(source) % ringRows * width;
      for (size_t x = 0; x < width; ++x) blurred[x] += weight * row[x];
    }

    readLuma(y);
    const uint8_t* in = image.row(y) + samples.firstSample;
    uint8_t* out = output + outputRowBytes * static_cast<size_t>(y);
    for (size_t x = 0; x < width; ++x, in += samples.pixelBytes, out += channels) {
      const float delta = sharpness * (luma[x] - blurred[x]);
      if (samples.gray) {
        out[0] = toByte(in[0] + delta);
      } else {
        out[0] = toByte(in[0] + delta);
        out[1] = toByte(in[1] + delta);
        out[2] = toByte(in[2] + delta);
        out[3] = 255;
      }
    }
  }
}

}  // namespace

RasterImage sharpenLuminance(const RasterImage& image, const LuminanceSharpening& parameters, int workers) {
  const auto samples = sampleLayout(image);
  if (!samples) throw std::invalid_argument("luminance sharpening needs an 8-bit RGB or gray image");
  const size_t width = static_cast<size_t>(image.width());
  const int height = image.height();
  const size_t channels = samples->gray ? 1 : 4;

  RasterLayout layout;
  layout.width = image.width();
  layout.height = height;
  layout.bitsPerComponent = 8;
  layout.bitsPerPixel = static_cast<int>(channels * 8);
  layout.bytesPerRow = width * channels;
  layout.colorModel = samples->gray ? ColorModel::monochrome : ColorModel::rgb;
  layout.alphaInfo = samples->gray ? AlphaInfo::none : AlphaInfo::noneSkipLast;
  auto output = std::make_shared<std::vector<uint8_t>>(layout.bytesPerRow * static_cast<size_t>(height));

  const std::vector<float> kernel = gaussianKernel(parameters.radius);
  const float sharpness = std::isfinite(parameters.sharpness) ? parameters.sharpness : 0.0f;

  // Bands of whole rows, one per worker; a band re-blurs the few rows it shares with its
  // neighbours, which keeps the bands independent. Too few rows are not worth a thread.
  const int bands = std::clamp(std::min(workers, height / kMinimumBandRows), 1, kMostSharpenWorkers);
  const auto bandStart = [&](int band) { return static_cast<int>(static_cast<int64_t>(height) * band / bands); };
  std::atomic<bool> outOfMemory{false};
  const auto sharpenBand = [&](int firstRow, int endRow) {
    try {
      sharpenRows(image, *samples, kernel, sharpness, output->data(), layout.bytesPerRow, firstRow, endRow);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
  };
  int started = 1;
  {
    std::vector<std::jthread> threads;
    threads.reserve(static_cast<size_t>(bands - 1));
    for (; started < bands; ++started) {
      try {
        threads.emplace_back(sharpenBand, bandStart(started), bandStart(started + 1));
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the calling thread does the rest itself
      }
    }
    sharpenBand(0, bandStart(1));
    if (started < bands) sharpenBand(bandStart(started), height);
  }  // joins every band's thread
  if (outOfMemory) throw std::bad_alloc();
  return RasterImage(layout, std::move(output), 0, image.iccProfile());
}

}  // namespace orbisk
