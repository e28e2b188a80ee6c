#include "OrbiskCore/enhancement/denoise/nl_means.h"

// The AVX2 kernels: eight pixels at a time over planar float rows, the weight table read with
// gathers. Only these functions are compiled for AVX2 and FMA; the rest of the program keeps the
// baseline instruction set and picks them at run time when the processor has both.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORBISK_DENOISE_AVX2 1
#endif

namespace orbisk::denoise {

#ifdef ORBISK_DENOISE_AVX2

namespace {

#define ORBISK_AVX2 __attribute__((target("avx2,fma")))

ORBISK_AVX2 void distanceRow(const float* a0, const float* a1, const float* a2, const float* b0, const float* b1,
                             const float* b2, float* d, int n) {
  // Differences of whole code values: the squares and their sum are exact, fused or not.
  for (int i = 0; i < n; i += 8) {
    const __m256 e0 = _mm256_sub_ps(_mm256_loadu_ps(a0 + i), _mm256_loadu_ps(b0 + i));
    const __m256 e1 = _mm256_sub_ps(_mm256_loadu_ps(a1 + i), _mm256_loadu_ps(b1 + i));
    const __m256 e2 = _mm256_sub_ps(_mm256_loadu_ps(a2 + i), _mm256_loadu_ps(b2 + i));
    __m256 sum = _mm256_mul_ps(e0, e0);
    sum = _mm256_fmadd_ps(e1, e1, sum);
    sum = _mm256_fmadd_ps(e2, e2, sum);
    _mm256_storeu_ps(d + i, sum);
  }
}

ORBISK_AVX2 void horizontalSums(const float* d, float* sums, int n) {
  for (int x = 0; x < n; x += 8) {
    const __m256 s01 = _mm256_add_ps(_mm256_loadu_ps(d + x), _mm256_loadu_ps(d + x + 1));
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
    const float* entering = args.entering != nullptr ? args.entering[j] : nullptr;
    const float* leaving = args.entering != nullptr ? args.leaving[j] : nullptr;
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

// Eight pixels at a time through all 80 neighbours, the sums in registers.
ORBISK_AVX2 void accumulateRow(const AccumulateRowArgs& args) {
  const float* p0 = args.pixels[0];
  const float* p1 = args.pixels[1];
  const float* p2 = args.pixels[2];
  for (int x = 0; x < args.n; x += 8) {
    __m256 weight = _mm256_set1_ps(1.0f);
    __m256 c0 = _mm256_loadu_ps(p0 + x);
    if (args.colours == 1) {
      for (int j = 0; j < kNeighbours; ++j) {
        const __m256 w = _mm256_loadu_ps(args.weights[j] + x);
        weight = _mm256_add_ps(weight, w);
        c0 = _mm256_fmadd_ps(w, _mm256_loadu_ps(p0 + x + args.shifts[j]), c0);
      }
      _mm256_storeu_ps(args.quotient[0] + x, _mm256_div_ps(c0, weight));
      continue;
    }
    __m256 c1 = _mm256_loadu_ps(p1 + x);
    __m256 c2 = _mm256_loadu_ps(p2 + x);
    for (int j = 0; j < kNeighbours; ++j) {
      const __m256 w = _mm256_loadu_ps(args.weights[j] + x);
      const ptrdiff_t at = x + args.shifts[j];
      weight = _mm256_add_ps(weight, w);
      c0 = _mm256_fmadd_ps(w, _mm256_loadu_ps(p0 + at), c0);
      c1 = _mm256_fmadd_ps(w, _mm256_loadu_ps(p1 + at), c1);
      c2 = _mm256_fmadd_ps(w, _mm256_loadu_ps(p2 + at), c2);
    }
    _mm256_storeu_ps(args.quotient[0] + x, _mm256_div_ps(c0, weight));
    _mm256_storeu_ps(args.quotient[1] + x, _mm256_div_ps(c1, weight));
    _mm256_storeu_ps(args.quotient[2] + x, _mm256_div_ps(c2, weight));
  }
}

const RowKernels kAVX2{"avx2", distanceRow, horizontalSums, weighRow, accumulateRow};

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
