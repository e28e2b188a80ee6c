#include "OrbiskCore/enhancement/denoise/nl_means.h"

// The AVX2 kernels: eight pixels at a time over planar float rows, the weight table read with
// gathers. Only these functions are compiled for AVX2 and FMA; the rest of the program keeps the
// baseline instruction set and picks them at run time when the processor has both.

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORBISK_DENOISE_AVX2 1
#endif

namespace orbisk::denoise {

#ifdef ORBISK_DENOISE_AVX2

namespace {

#define ORBISK_AVX2 __attribute__((target("avx2,fma")))

ORBISK_AVX2 inline __m256 distances(const float* const* here, ptrdiff_t shift, int i) {
  // Differences of whole code values: the squares and their sum are exact, fused or not.
  const __m256 e0 = _mm256_sub_ps(_mm256_loadu_ps(here[0] + i), _mm256_loadu_ps(here[0] + i + shift));
  const __m256 e1 = _mm256_sub_ps(_mm256_loadu_ps(here[1] + i), _mm256_loadu_ps(here[1] + i + shift));
  const __m256 e2 = _mm256_sub_ps(_mm256_loadu_ps(here[2] + i), _mm256_loadu_ps(here[2] + i + shift));
  __m256 sum = _mm256_mul_ps(e0, e0);
  sum = _mm256_fmadd_ps(e1, e1, sum);
  return _mm256_fmadd_ps(e2, e2, sum);
}

ORBISK_AVX2 void rowSums(const float* const* here, ptrdiff_t shift, float* sums, int n) {
  alignas(32) float d[kLongestRow + kRowMultiple];
  for (int i = 0; i < n + 8; i += 8) _mm256_store_ps(d + i, distances(here, shift, i));
  // Whole numbers far below 2^24: every sum is exact whatever its order.
  for (int x = 0; x < n; x += 8) {
    const __m256 s01 = _mm256_add_ps(_mm256_load_ps(d + x), _mm256_loadu_ps(d + x + 1));
    const __m256 s23 = _mm256_add_ps(_mm256_loadu_ps(d + x + 2), _mm256_loadu_ps(d + x + 3));
    _mm256_storeu_ps(sums + x, _mm256_add_ps(_mm256_add_ps(s01, s23), _mm256_loadu_ps(d + x + 4)));
  }
}

ORBISK_AVX2 void weighRow(const WeighRowArgs& args) {
  const __m256 scale = _mm256_set1_ps(args.scale);
  const __m256 offset = _mm256_set1_ps(args.offset);
  const __m256 lastEntry = _mm256_set1_ps(static_cast<float>(kWeightTableSize - 1));
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  const float* table = args.table;
  for (int j = 0; j < args.count; ++j) {
    float* v = args.columnSums[j];
    const float* entering = nullptr;
    const float* leaving = nullptr;
    if (args.entering != nullptr) {
      rowSums(args.here, args.shifts[j], args.entering[j], args.n);
      entering = args.entering[j];
      leaving = args.leaving[j];
    }
    float* weights = args.weights[j];
    for (int x = 0; x < args.n; x += 8) {
      __m256 s = _mm256_loadu_ps(v + x);
      if (entering != nullptr) {
        s = _mm256_sub_ps(_mm256_add_ps(s, _mm256_loadu_ps(entering + x)), _mm256_loadu_ps(leaving + x));
        _mm256_storeu_ps(v + x, s);
      }
      const __m256 index = _mm256_min_ps(_mm256_max_ps(_mm256_fmsub_ps(s, scale, offset), zero), lastEntry);
      // Patches that match within h all weigh 1 (entry 0); a gather is only needed otherwise.
      const __m256i entry = _mm256_cvttps_epi32(index);
      _mm256_storeu_ps(weights + x, _mm256_testz_si256(entry, entry) ? one : _mm256_i32gather_ps(table, entry, 4));
    }
  }
}

// colour / weight rounded half away from zero and clamped to 0...255, as lroundf: truncate, then
// add one where the remainder is at least one half.
ORBISK_AVX2 inline __m256i codeValues(__m256 colour, __m256 weight) {
  const __m256 quotient = _mm256_div_ps(colour, weight);
  const __m256i whole = _mm256_cvttps_epi32(quotient);
  const __m256 remainder = _mm256_sub_ps(quotient, _mm256_cvtepi32_ps(whole));
  const __m256 up = _mm256_cmp_ps(remainder, _mm256_set1_ps(0.5f), _CMP_GE_OQ);
  const __m256i rounded = _mm256_sub_epi32(whole, _mm256_castps_si256(up));  // up is -1 where true
  return _mm256_min_epi32(_mm256_max_epi32(rounded, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Eight pixels as R, G, B, 0.
ORBISK_AVX2 inline void storeColour(uint8_t* out, __m256i r, __m256i g, __m256i b) {
  const __m256i pixels = _mm256_or_si256(r, _mm256_or_si256(_mm256_slli_epi32(g, 8), _mm256_slli_epi32(b, 16)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
}

// Eight gray bytes.
ORBISK_AVX2 inline void storeGray(uint8_t* out, __m256i values) {
  const __m256i lowBytes = _mm256_shuffle_epi8(
      values, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1, -1, -1,
                               -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m128i packed =
      _mm_unpacklo_epi32(_mm256_castsi256_si128(lowBytes), _mm256_extracti128_si256(lowBytes, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
}

// Sixteen pixels at a time through all 80 neighbours, the sums in registers: two groups of eight
// side by side, so that the additions of one group do not wait for those of the other.
ORBISK_AVX2 void accumulateRow(const AccumulateRowArgs& args) {
  const float* p0 = args.pixels[0];
  const float* p1 = args.pixels[1];
  const float* p2 = args.pixels[2];
  for (int x = 0; x < args.n; x += 16) {
    __m256 weightA = _mm256_set1_ps(1.0f);
    __m256 weightB = weightA;
    __m256 a0 = _mm256_loadu_ps(p0 + x);
    __m256 b0 = _mm256_loadu_ps(p0 + x + 8);
    if (args.colours == 1) {
      for (int j = 0; j < kNeighbours; ++j) {
        const float* w = args.weights[j] + x;
        const float* at = p0 + x + args.shifts[j];
        const __m256 wA = _mm256_loadu_ps(w);
        const __m256 wB = _mm256_loadu_ps(w + 8);
        weightA = _mm256_add_ps(weightA, wA);
        weightB = _mm256_add_ps(weightB, wB);
        a0 = _mm256_fmadd_ps(wA, _mm256_loadu_ps(at), a0);
        b0 = _mm256_fmadd_ps(wB, _mm256_loadu_ps(at + 8), b0);
      }
      storeGray(args.out + x, codeValues(a0, weightA));
      storeGray(args.out + x + 8, codeValues(b0, weightB));
      continue;
    }
    __m256 a1 = _mm256_loadu_ps(p1 + x);
    __m256 b1 = _mm256_loadu_ps(p1 + x + 8);
    __m256 a2 = _mm256_loadu_ps(p2 + x);
    __m256 b2 = _mm256_loadu_ps(p2 + x + 8);
    for (int j = 0; j < kNeighbours; ++j) {
      const float* w = args.weights[j] + x;
      const ptrdiff_t at = x + args.shifts[j];
      const __m256 wA = _mm256_loadu_ps(w);
      const __m256 wB = _mm256_loadu_ps(w + 8);
      weightA = _mm256_add_ps(weightA, wA);
      weightB = _mm256_add_ps(weightB, wB);
      a0 = _mm256_fmadd_ps(wA, _mm256_loadu_ps(p0 + at), a0);
      b0 = _mm256_fmadd_ps(wB, _mm256_loadu_ps(p0 + at + 8), b0);
      a1 = _mm256_fmadd_ps(wA, _mm256_loadu_ps(p1 + at), a1);
      b1 = _mm256_fmadd_ps(wB, _mm256_loadu_ps(p1 + at + 8), b1);
      a2 = _mm256_fmadd_ps(wA, _mm256_loadu_ps(p2 + at), a2);
      b2 = _mm256_fmadd_ps(wB, _mm256_loadu_ps(p2 + at + 8), b2);
    }
    storeColour(args.out + 4 * x, codeValues(a0, weightA), codeValues(a1, weightA), codeValues(a2, weightA));
    storeColour(args.out + 4 * (x + 8), codeValues(b0, weightB), codeValues(b1, weightB), codeValues(b2, weightB));
  }
}

// Eight pixels at a time, the rest through the portable kernel.
ORBISK_AVX2 void widenRow(const uint8_t* pixels, int channels, float* const* planes, int n) {
  int x = 0;
  if (channels == 4) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    for (; x + 8 <= n; x += 8) {
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 4 * x));
      _mm256_storeu_ps(planes[0] + x, _mm256_cvtepi32_ps(_mm256_and_si256(p, low)));
      _mm256_storeu_ps(planes[1] + x, _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 8), low)));
      _mm256_storeu_ps(planes[2] + x, _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 16), low)));
    }
  } else {
    for (; x + 8 <= n; x += 8) {
      const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + x));
      _mm256_storeu_ps(planes[0] + x, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(p)));
    }
  }
  if (x < n) {
    float* const rest[3] = {planes[0] + x, planes[1] + x, planes[2] + x};
    portableKernels().widenRow(pixels + static_cast<ptrdiff_t>(channels) * x, channels, rest, n - x);
  }
}

ORBISK_AVX2 void finishRow(const uint8_t* filtered, const uint8_t* source, uint8_t* out, int n) {
  const __m256i fourth = _mm256_set1_epi32(static_cast<int>(kFourthByte));
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(filtered + 4 * x));
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_or_si256(f, _mm256_and_si256(s, fourth)));
  }
  if (x < n) portableKernels().finishRow(filtered + 4 * x, source + 4 * x, out + 4 * x, n - x);
}

const RowKernels kAVX2{"avx2", true, rowSums, weighRow, accumulateRow, widenRow, finishRow};

}  // namespace

const RowKernels* avx2Kernels() {
  static const bool supported = [] {
    __builtin_cpu_init();  // harmless after start-up, needed if asked during static initialisation
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return supported ? &kAVX2 : nullptr;
}

#else

const RowKernels* avx2Kernels() { return nullptr; }

#endif

}  // namespace orbisk::denoise
