#include "OrbiskCore/enhancement/denoise/nl_means.h"

// The AVX2 kernels: eight pixels at a time over planar float rows, the weight table read with
// gathers. Only these functions are compiled for AVX2 and FMA; the rest of the program keeps the
// baseline instruction set and picks them at run time when the processor has both.

#include <cstddef>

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
      _mm256_storeu_ps(args.quotient[0] + x, _mm256_div_ps(a0, weightA));
      _mm256_storeu_ps(args.quotient[0] + x + 8, _mm256_div_ps(b0, weightB));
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
    _mm256_storeu_ps(args.quotient[0] + x, _mm256_div_ps(a0, weightA));
    _mm256_storeu_ps(args.quotient[0] + x + 8, _mm256_div_ps(b0, weightB));
    _mm256_storeu_ps(args.quotient[1] + x, _mm256_div_ps(a1, weightA));
    _mm256_storeu_ps(args.quotient[1] + x + 8, _mm256_div_ps(b1, weightB));
    _mm256_storeu_ps(args.quotient[2] + x, _mm256_div_ps(a2, weightA));
    _mm256_storeu_ps(args.quotient[2] + x + 8, _mm256_div_ps(b2, weightB));
  }
}

const RowKernels kAVX2{"avx2", rowSums, weighRow, accumulateRow};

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
