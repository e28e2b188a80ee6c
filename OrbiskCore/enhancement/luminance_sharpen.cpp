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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORBISK_SHARPEN_AVX2 1
#endif

namespace orbisk {
namespace {

// The row loops of sharpening. Each SIMD loop does, lane by lane, exactly the scalar loop's
// operations in the same order (products rounded before sums, as written), so every build and
// processor gives the same bytes.
struct SharpenRowKernels {
  // out[x] += weight * in[x], x < n: one tap of a blur over a row.
  void (*addWeighted)(float* out, const float* in, float weight, size_t n);
  // luma[x] = 0.299 R + 0.587 G + 0.114 B of n pixels of `pixelBytes` (3 or 4) bytes, R, G, B first.
  void (*lumaOfRGB)(const uint8_t* in, size_t pixelBytes, float* luma, size_t n);
  // out = R, G, B, 255 with delta = sharpness * (luma - blurred) added to each colour and rounded,
  // for n pixels of `pixelBytes` (3 or 4) bytes, R, G, B first.
  void (*sharpenRGB)(const uint8_t* in, size_t pixelBytes, const float* luma, const float* blurred, float sharpness,
                     uint8_t* out, size_t n);
};

// Rounds half away from zero and clamps to 0...255; after clamping the value is not negative, so
// adding one half and truncating rounds the same way as lround, without a library call per sample.
uint8_t toByte(float value) { return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f); }

float lumaOf(const uint8_t* pixel) { return 0.299f * pixel[0] + 0.587f * pixel[1] + 0.114f * pixel[2]; }

void addWeightedPortable(float* out, const float* in, float weight, size_t n) {
  for (size_t x = 0; x < n; ++x) out[x] += weight * in[x];
}

void lumaOfRGBPortable(const uint8_t* in, size_t pixelBytes, float* luma, size_t n) {
  for (size_t x = 0; x < n; ++x, in += pixelBytes) luma[x] = lumaOf(in);
}

void sharpenRGBPortable(const uint8_t* in, size_t pixelBytes, const float* luma, const float* blurred,
                        float sharpness, uint8_t* out, size_t n) {
  for (size_t x = 0; x < n; ++x, in += pixelBytes, out += 4) {
    const float delta = sharpness * (luma[x] - blurred[x]);
    out[0] = toByte(in[0] + delta);
    out[1] = toByte(in[1] + delta);
    out[2] = toByte(in[2] + delta);
    out[3] = 255;
  }
}

const SharpenRowKernels kPortableRows{addWeightedPortable, lumaOfRGBPortable, sharpenRGBPortable};

#ifdef ORBISK_SHARPEN_AVX2
#define ORBISK_SHARPEN_TARGET __attribute__((target("avx2")))

ORBISK_SHARPEN_TARGET void addWeightedAVX2(float* out, const float* in, float weight, size_t n) {
  const __m256 w = _mm256_set1_ps(weight);
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    _mm256_storeu_ps(out + x, _mm256_add_ps(_mm256_loadu_ps(out + x), _mm256_mul_ps(w, _mm256_loadu_ps(in + x))));
  }
  addWeightedPortable(out + x, in + x, weight, n - x);
}

// Byte `shift / 8` of each of eight 32-bit pixels, as floats.
ORBISK_SHARPEN_TARGET inline __m256 sampleOf(__m256i pixels, int shift) {
  return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(pixels, shift), _mm256_set1_epi32(0xFF)));
}

// Eight pixels as 32-bit words R, G, B, other. Three-byte pixels are read as two runs of 16 bytes,
// 4 bytes beyond the eighth pixel: callers stop while two more pixels follow.
ORBISK_SHARPEN_TARGET inline __m256i eightPixels(const uint8_t* in, size_t pixelBytes) {
  if (pixelBytes == 4) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i bytes = _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)));
  return _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2,
                                                     -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
}

// Where the eight-pixel loops stop: before the last pixels, whose reads would run past the row.
inline size_t wholeGroupsEnd(size_t pixelBytes, size_t n) {
  const size_t after = pixelBytes == 4 ? 0 : 2;
  return n >= 8 + after ? n - after : 0;
}

ORBISK_SHARPEN_TARGET void lumaOfRGBAVX2(const uint8_t* in, size_t pixelBytes, float* luma, size_t n) {
  size_t x = 0;
  for (const size_t end = wholeGroupsEnd(pixelBytes, n); x + 8 <= end; x += 8) {
    const __m256i pixels = eightPixels(in + pixelBytes * x, pixelBytes);
    const __m256 red = _mm256_mul_ps(_mm256_set1_ps(0.299f), sampleOf(pixels, 0));
    const __m256 green = _mm256_mul_ps(_mm256_set1_ps(0.587f), sampleOf(pixels, 8));
    const __m256 blue = _mm256_mul_ps(_mm256_set1_ps(0.114f), sampleOf(pixels, 16));
    _mm256_storeu_ps(luma + x, _mm256_add_ps(_mm256_add_ps(red, green), blue));
  }
  lumaOfRGBPortable(in + pixelBytes * x, pixelBytes, luma + x, n - x);
}

ORBISK_SHARPEN_TARGET inline __m256i byteOf(__m256 value) {
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(clamped, _mm256_set1_ps(0.5f)));
}

ORBISK_SHARPEN_TARGET void sharpenRGBAVX2(const uint8_t* in, size_t pixelBytes, const float* luma,
                                          const float* blurred, float sharpness, uint8_t* out, size_t n) {
  const __m256 s = _mm256_set1_ps(sharpness);
  size_t x = 0;
  for (const size_t end = wholeGroupsEnd(pixelBytes, n); x + 8 <= end; x += 8) {
    const __m256i pixels = eightPixels(in + pixelBytes * x, pixelBytes);
    const __m256 delta = _mm256_mul_ps(s, _mm256_sub_ps(_mm256_loadu_ps(luma + x), _mm256_loadu_ps(blurred + x)));
    const __m256i red = byteOf(_mm256_add_ps(sampleOf(pixels, 0), delta));
    const __m256i green = byteOf(_mm256_add_ps(sampleOf(pixels, 8), delta));
    const __m256i blue = byteOf(_mm256_add_ps(sampleOf(pixels, 16), delta));
    const __m256i packed = _mm256_or_si256(_mm256_or_si256(red, _mm256_slli_epi32(green, 8)),
                                           _mm256_or_si256(_mm256_slli_epi32(blue, 16), _mm256_set1_epi32(255 << 24)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), packed);
  }
  sharpenRGBPortable(in + pixelBytes * x, pixelBytes, luma + x, blurred + x, sharpness, out + 4 * x, n - x);
}

const SharpenRowKernels kAVX2Rows{addWeightedAVX2, lumaOfRGBAVX2, sharpenRGBAVX2};
#endif

// Eight pixels at a time where the processor has AVX2, one at a time otherwise.
const SharpenRowKernels& rowKernels() {
#ifdef ORBISK_SHARPEN_AVX2
  static const SharpenRowKernels* best = [] {
    __builtin_cpu_init();  // harmless after start-up, needed if asked during static initialisation
    return __builtin_cpu_supports("avx2") ? &kAVX2Rows : &kPortableRows;
  }();
  return *best;
#else
  return kPortableRows;
#endif
}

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
  const SharpenRowKernels& rows = rowKernels();

  // Luma of one source row, with the edge values repeated halfWidth times on either side so that
  // the horizontal pass needs no bounds checks.
  std::vector<float> padded(width + 2 * static_cast<size_t>(halfWidth));
  float* const luma = padded.data() + halfWidth;
  // R, G, B first in pixels of 3 or 4 bytes, as the decoder and the denoiser leave them: whole
  // pixels at a time.
  const bool rgb = !samples.gray && samples.firstSample == 0 && (samples.pixelBytes == 3 || samples.pixelBytes == 4);
  const auto readLuma = [&](int y) {
    const uint8_t* pixel = image.row(y) + samples.firstSample;
    if (rgb) {
      rows.lumaOfRGB(pixel, samples.pixelBytes, luma, width);
    } else {
      for (size_t x = 0; x < width; ++x, pixel += samples.pixelBytes) {
        luma[x] = samples.gray ? pixel[0] : lumaOf(pixel);
      }
    }
    std::fill(padded.begin(), padded.begin() + halfWidth, luma[0]);
    std::fill(padded.end() - halfWidth, padded.end(), luma[width - 1]);
  };

  // Horizontally blurred luma of the rows the vertical pass still needs, in a ring: row j lives in
  // slot j mod ringRows, and output row y reads rows y - halfWidth ... y + halfWidth only.
  const size_t ringRows = kernel.size();
  std::vector<float> ring(ringRows * width);
  const auto addTap = rows.addWeighted;
  int blurredUpTo = std::max(firstRow - halfWidth, 0);  // rows from the band's reach up to this are in the ring
  const auto blurRow = [&](int y) {
    readLuma(y);
    float* out = ring.data() + static_cast<size_t>(y) % ringRows * width;
    std::fill(out, out + width, 0.0f);
    for (size_t i = 0; i < kernel.size(); ++i) addTap(out, padded.data() + i, kernel[i], width);
  };

  std::vector<float> blurred(width);
  for (int y = firstRow; y < endRow; ++y) {
    const int needed = std::min(y + halfWidth, height - 1);
    while (blurredUpTo <= needed) blurRow(blurredUpTo++);

    std::fill(blurred.begin(), blurred.end(), 0.0f);
    for (int i = -halfWidth; i <= halfWidth; ++i) {
      const int source = std::clamp(y + i, 0, height - 1);
      const float weight = kernel[static_cast<size_t>(i + halfWidth)];
      addTap(blurred.data(), ring.data() + static_cast<size_t>(source) % ringRows * width, weight, width);
    }

    readLuma(y);
    const uint8_t* in = image.row(y) + samples.firstSample;
    uint8_t* out = output + outputRowBytes * static_cast<size_t>(y);
    if (rgb) {
      rows.sharpenRGB(in, samples.pixelBytes, luma, blurred.data(), sharpness, out, width);
      continue;
    }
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
