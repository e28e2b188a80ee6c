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

// The weight is computed with the same operations in the same order as the portable kernel, so
// both pick the same table entry; the accumulation uses separate multiplies and adds for the same
// reason.
ORBISK_AVX2 void weighRow(float* v, const float* entering, const float* leaving, const float* n0, const float* n1,
                          const float* n2, float* acc0, float* acc1, float* acc2, float* accWeight, int n, float h2,
                          float widthH2, const float* table) {
  const __m256 patchValues = _mm256_set1_ps(kPatchValues);
  const __m256 h2v = _mm256_set1_ps(h2);
  const __m256 widthH2v = _mm256_set1_ps(widthH2);
  const __m256 resolution = _mm256_set1_ps(kWeightTableResolution);
  const __m256 lastEntry = _mm256_set1_ps(static_cast<float>(kWeightTableSize - 1));
  const __m256 zero = _mm256_setzero_ps();
  for (int x = 0; x < n; x += 8) {
    __m256 s = _mm256_loadu_ps(v + x);
    if (entering != nullptr) {
      s = _mm256_sub_ps(_mm256_add_ps(s, _mm256_loadu_ps(entering + x)), _mm256_loadu_ps(leaving + x));
      _mm256_storeu_ps(v + x, s);
    }
    const __m256 d2 = _mm256_div_ps(s, patchValues);
    const __m256 z = _mm256_div_ps(_mm256_max_ps(_mm256_sub_ps(d2, h2v), zero), widthH2v);
    const __m256 scaled = _mm256_min_ps(_mm256_mul_ps(z, resolution), lastEntry);
    const __m256 w = _mm256_i32gather_ps(table, _mm256_cvttps_epi32(scaled), 4);
    _mm256_storeu_ps(accWeight + x, _mm256_add_ps(_mm256_loadu_ps(accWeight + x), w));
    _mm256_storeu_ps(acc0 + x, _mm256_add_ps(_mm256_loadu_ps(acc0 + x), _mm256_mul_ps(w, _mm256_loadu_ps(n0 + x))));
    _mm256_storeu_ps(acc1 + x, _mm256_add_ps(_mm256_loadu_ps(acc1 + x), _mm256_mul_ps(w, _mm256_loadu_ps(n1 + x))));
    _mm256_storeu_ps(acc2 + x, _mm256_add_ps(_mm256_loadu_ps(acc2 + x), _mm256_mul_ps(w, _mm256_loadu_ps(n2 + x))));
  }
}

const RowKernels kAVX2{"avx2", distanceRow, horizontalSums, weighRow};

}  // namespace

const RowKernels* avx2Kernels() {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported ? &kAVX2 : nullptr;
}

#else

const RowKernels* avx2Kernels() { return nullptr; }

#endif

}  // namespace orbisk::denoise
