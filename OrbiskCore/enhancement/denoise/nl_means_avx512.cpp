#include "OrbiskCore/enhancement/denoise/nl_means.h"

// The AVX-512 kernels: the AVX2 kernels' steps, sixteen pixels at a time. Only these functions are
// compiled for AVX-512; the program picks them at run time when the processor has it.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORBISK_DENOISE_AVX512 1
#endif

namespace orbisk::denoise {

#ifdef ORBISK_DENOISE_AVX512

namespace {

#define ORBISK_AVX512 __attribute__((target("avx512f")))

ORBISK_AVX512 void distanceRow(const float* a0, const float* a1, const float* a2, const float* b0,
                               const float* b1, const float* b2, float* d, int n) {
  for (int i = 0; i < n; i += 16) {
    const __m512 e0 = _mm512_sub_ps(_mm512_loadu_ps(a0 + i), _mm512_loadu_ps(b0 + i));
    const __m512 e1 = _mm512_sub_ps(_mm512_loadu_ps(a1 + i), _mm512_loadu_ps(b1 + i));
    const __m512 e2 = _mm512_sub_ps(_mm512_loadu_ps(a2 + i), _mm512_loadu_ps(b2 + i));
    __m512 sum = _mm512_mul_ps(e0, e0);
    sum = _mm512_fmadd_ps(e1, e1, sum);
    sum = _mm512_fmadd_ps(e2, e2, sum);
    _mm512_storeu_ps(d + i, sum);
  }
}

ORBISK_AVX512 void horizontalSums(const float* d, float* sums, int n) {
  for (int x = 0; x < n; x += 16) {
    const __m512 s01 = _mm512_add_ps(_mm512_loadu_ps(d + x), _mm512_loadu_ps(d + x + 1));
    const __m512 s23 = _mm512_add_ps(_mm512_loadu_ps(d + x + 2), _mm512_loadu_ps(d + x + 3));
    _mm512_storeu_ps(sums + x, _mm512_add_ps(_mm512_add_ps(s01, s23), _mm512_loadu_ps(d + x + 4)));
  }
}

ORBISK_AVX512 void weighRow(const WeighRowArgs& args) {
  const __m512 scale = _mm512_set1_ps(args.scale);
  const __m512 offset = _mm512_set1_ps(args.offset);
  const __m512 lastEntry = _mm512_set1_ps(static_cast<float>(kWeightTableSize - 1));
  const __m512 zero = _mm512_setzero_ps();
  const __m512 one = _mm512_set1_ps(1.0f);
  const float* table = args.table;
  for (int j = 0; j < args.count; ++j) {
    float* v = args.columnSums[j];
    const float* entering = args.entering != nullptr ? args.entering[j] : nullptr;
    const float* leaving = args.entering != nullptr ? args.leaving[j] : nullptr;
    float* weights = args.weights[j];
    for (int x = 0; x < args.n; x += 16) {
      __m512 s = _mm512_loadu_ps(v + x);
      if (entering != nullptr) {
        s = _mm512_sub_ps(_mm512_add_ps(s, _mm512_loadu_ps(entering + x)), _mm512_loadu_ps(leaving + x));
        _mm512_storeu_ps(v + x, s);
      }
      const __m512 index = _mm512_min_ps(_mm512_max_ps(_mm512_fmsub_ps(s, scale, offset), zero), lastEntry);
      // Patches that match within h all weigh 1 (entry 0); a gather is only needed otherwise.
      const __m512i entry = _mm512_cvttps_epi32(index);
      const __mmask16 far = _mm512_test_epi32_mask(entry, entry);
      _mm512_storeu_ps(weights + x, far == 0 ? one : _mm512_i32gather_ps(entry, table, 4));
    }
  }
}

ORBISK_AVX512 void accumulateRow(const AccumulateRowArgs& args) {
  const float* p0 = args.pixels[0];
  const float* p1 = args.pixels[1];
  const float* p2 = args.pixels[2];
  for (int x = 0; x < args.n; x += 16) {
    __m512 weight = _mm512_set1_ps(1.0f);
    __m512 c0 = _mm512_loadu_ps(p0 + x);
    if (args.colours == 1) {
      for (int j = 0; j < kNeighbours; ++j) {
        const __m512 w = _mm512_loadu_ps(args.weights[j] + x);
        weight = _mm512_add_ps(weight, w);
        c0 = _mm512_fmadd_ps(w, _mm512_loadu_ps(p0 + x + args.shifts[j]), c0);
      }
      _mm512_storeu_ps(args.quotient[0] + x, _mm512_div_ps(c0, weight));
      continue;
    }
    __m512 c1 = _mm512_loadu_ps(p1 + x);
    __m512 c2 = _mm512_loadu_ps(p2 + x);
    for (int j = 0; j < kNeighbours; ++j) {
      const __m512 w = _mm512_loadu_ps(args.weights[j] + x);
      const ptrdiff_t at = x + args.shifts[j];
      weight = _mm512_add_ps(weight, w);
      c0 = _mm512_fmadd_ps(w, _mm512_loadu_ps(p0 + at), c0);
      c1 = _mm512_fmadd_ps(w, _mm512_loadu_ps(p1 + at), c1);
      c2 = _mm512_fmadd_ps(w, _mm512_loadu_ps(p2 + at), c2);
    }
    _mm512_storeu_ps(args.quotient[0] + x, _mm512_div_ps(c0, weight));
    _mm512_storeu_ps(args.quotient[1] + x, _mm512_div_ps(c1, weight));
    _mm512_storeu_ps(args.quotient[2] + x, _mm512_div_ps(c2, weight));
  }
}

const RowKernels kAVX512{"avx512", distanceRow, horizontalSums, weighRow, accumulateRow};

}  // namespace

const RowKernels* avx512Kernels() {
  static const bool supported = [] {
    __builtin_cpu_init();  // harmless after start-up, needed if asked during static initialisation
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return supported ? &kAVX512 : nullptr;
}

#else

const RowKernels* avx512Kernels() { return nullptr; }

#endif

}  // namespace orbisk::denoise
