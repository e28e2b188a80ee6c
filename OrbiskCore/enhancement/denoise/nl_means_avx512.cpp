#include "OrbiskCore/enhancement/denoise/nl_means.h"

// The AVX-512 kernels: the AVX2 kernels' steps, sixteen pixels at a time. Only these functions are
// compiled for AVX-512; the program picks them at run time when the processor has it.

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12's AVX-512 header leaves a register undefined on purpose for some intrinsics and then
// warns about it where they are inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#define ORBISK_DENOISE_AVX512 1
#endif

namespace orbisk::denoise {

#ifdef ORBISK_DENOISE_AVX512

namespace {

#define ORBISK_AVX512 __attribute__((target("avx512f")))

ORBISK_AVX512 inline __m512 distances(const float* const* here, ptrdiff_t shift, int i) {
  // Differences of whole code values: the squares and their sum are exact, fused or not.
  const __m512 e0 = _mm512_sub_ps(_mm512_loadu_ps(here[0] + i), _mm512_loadu_ps(here[0] + i + shift));
  const __m512 e1 = _mm512_sub_ps(_mm512_loadu_ps(here[1] + i), _mm512_loadu_ps(here[1] + i + shift));
  const __m512 e2 = _mm512_sub_ps(_mm512_loadu_ps(here[2] + i), _mm512_loadu_ps(here[2] + i + shift));
  __m512 sum = _mm512_mul_ps(e0, e0);
  sum = _mm512_fmadd_ps(e1, e1, sum);
  return _mm512_fmadd_ps(e2, e2, sum);
}

// d[x] + ... + d[x + 4] for sixteen x, from the distances at x and the sixteen after them. Whole
// numbers far below 2^24: every sum is exact whatever its order.
ORBISK_AVX512 inline __m512 fiveWide(__m512 d, __m512 next) {
  const __m512i lo = _mm512_castps_si512(d);
  const __m512i hi = _mm512_castps_si512(next);
  const __m512 d1 = _mm512_castsi512_ps(_mm512_alignr_epi32(hi, lo, 1));
  const __m512 d2 = _mm512_castsi512_ps(_mm512_alignr_epi32(hi, lo, 2));
  const __m512 d3 = _mm512_castsi512_ps(_mm512_alignr_epi32(hi, lo, 3));
  const __m512 d4 = _mm512_castsi512_ps(_mm512_alignr_epi32(hi, lo, 4));
  return _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(d, d1), _mm512_add_ps(d2, d3)), d4);
}

ORBISK_AVX512 void rowSums(const float* const* here, ptrdiff_t shift, float* sums, int n) {
  __m512 d = distances(here, shift, 0);
  for (int x = 0; x < n; x += 16) {
    const __m512 next = distances(here, shift, x + 16);
    _mm512_storeu_ps(sums + x, fiveWide(d, next));
    d = next;
  }
}

ORBISK_AVX512 inline __m512 weightOf(__m512 s, __m512 scale, __m512 offset, const float* table) {
  const __m512 index = _mm512_min_ps(_mm512_max_ps(_mm512_fmsub_ps(s, scale, offset), _mm512_setzero_ps()),
                                     _mm512_set1_ps(static_cast<float>(kWeightTableSize - 1)));
  // Patches that match within h all weigh 1 (entry 0); a gather is only needed otherwise.
  const __m512i entry = _mm512_cvttps_epi32(index);
  if (_mm512_test_epi32_mask(entry, entry) == 0) return _mm512_set1_ps(1.0f);
  return _mm512_i32gather_ps(entry, table, 4);
}

// The entering row's distances, row sums, sliding sums and weights in one pass per offset.
ORBISK_AVX512 void weighRow(const WeighRowArgs& args) {
  const __m512 scale = _mm512_set1_ps(args.scale);
  const __m512 offset = _mm512_set1_ps(args.offset);
  const float* table = args.table;
  for (int j = 0; j < args.count; ++j) {
    float* v = args.columnSums[j];
    float* weights = args.weights[j];
    if (args.entering == nullptr) {
      for (int x = 0; x < args.n; x += 16) {
        _mm512_storeu_ps(weights + x, weightOf(_mm512_loadu_ps(v + x), scale, offset, table));
      }
      continue;
    }
    float* entering = args.entering[j];
    const float* leaving = args.leaving[j];
    const ptrdiff_t shift = args.shifts[j];
    __m512 d = distances(args.here, shift, 0);
    for (int x = 0; x < args.n; x += 16) {
      const __m512 next = distances(args.here, shift, x + 16);
      const __m512 sums = fiveWide(d, next);
      d = next;
      _mm512_storeu_ps(entering + x, sums);
      const __m512 s = _mm512_sub_ps(_mm512_add_ps(_mm512_loadu_ps(v + x), sums), _mm512_loadu_ps(leaving + x));
      _mm512_storeu_ps(v + x, s);
      _mm512_storeu_ps(weights + x, weightOf(s, scale, offset, table));
    }
  }
}

// colour / weight rounded half away from zero and clamped to 0...255, as lroundf: truncate, then
// add one where the remainder is at least one half.
ORBISK_AVX512 inline __m512i codeValues(__m512 colour, __m512 weight) {
  const __m512 quotient = _mm512_div_ps(colour, weight);
  const __m512i whole = _mm512_cvttps_epi32(quotient);
  const __m512 remainder = _mm512_sub_ps(quotient, _mm512_cvtepi32_ps(whole));
  const __mmask16 up = _mm512_cmp_ps_mask(remainder, _mm512_set1_ps(0.5f), _CMP_GE_OQ);
  const __m512i rounded = _mm512_mask_add_epi32(whole, up, whole, _mm512_set1_epi32(1));
  return _mm512_min_epi32(_mm512_max_epi32(rounded, _mm512_setzero_si512()), _mm512_set1_epi32(255));
}

// Sixteen pixels as R, G, B, 0.
ORBISK_AVX512 inline void storeColour(uint8_t* out, __m512i r, __m512i g, __m512i b) {
  _mm512_storeu_si512(out, _mm512_or_si512(r, _mm512_or_si512(_mm512_slli_epi32(g, 8), _mm512_slli_epi32(b, 16))));
}

// Sixteen gray bytes.
ORBISK_AVX512 inline void storeGray(uint8_t* out, __m512i values) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(values));
}

// Thirty-two pixels at a time through all 80 neighbours, the sums in registers: two groups of
// sixteen side by side, so that the additions of one group do not wait for those of the other.
ORBISK_AVX512 void accumulateRow(const AccumulateRowArgs& args) {
  const float* p0 = args.pixels[0];
  const float* p1 = args.pixels[1];
  const float* p2 = args.pixels[2];
  int x = 0;
  for (; x + 32 <= args.n; x += 32) {
    __m512 weightA = _mm512_set1_ps(1.0f);
    __m512 weightB = weightA;
    __m512 a0 = _mm512_loadu_ps(p0 + x);
    __m512 b0 = _mm512_loadu_ps(p0 + x + 16);
    if (args.colours == 1) {
      for (int j = 0; j < kNeighbours; ++j) {
        const float* w = args.weights[j] + x;
        const float* at = p0 + x + args.shifts[j];
        const __m512 wA = _mm512_loadu_ps(w);
        const __m512 wB = _mm512_loadu_ps(w + 16);
        weightA = _mm512_add_ps(weightA, wA);
        weightB = _mm512_add_ps(weightB, wB);
        a0 = _mm512_fmadd_ps(wA, _mm512_loadu_ps(at), a0);
        b0 = _mm512_fmadd_ps(wB, _mm512_loadu_ps(at + 16), b0);
      }
      storeGray(args.out + x, codeValues(a0, weightA));
      storeGray(args.out + x + 16, codeValues(b0, weightB));
      continue;
    }
    __m512 a1 = _mm512_loadu_ps(p1 + x);
    __m512 b1 = _mm512_loadu_ps(p1 + x + 16);
    __m512 a2 = _mm512_loadu_ps(p2 + x);
    __m512 b2 = _mm512_loadu_ps(p2 + x + 16);
    for (int j = 0; j < kNeighbours; ++j) {
      const float* w = args.weights[j] + x;
      const ptrdiff_t at = x + args.shifts[j];
      const __m512 wA = _mm512_loadu_ps(w);
      const __m512 wB = _mm512_loadu_ps(w + 16);
      weightA = _mm512_add_ps(weightA, wA);
      weightB = _mm512_add_ps(weightB, wB);
      a0 = _mm512_fmadd_ps(wA, _mm512_loadu_ps(p0 + at), a0);
      b0 = _mm512_fmadd_ps(wB, _mm512_loadu_ps(p0 + at + 16), b0);
      a1 = _mm512_fmadd_ps(wA, _mm512_loadu_ps(p1 + at), a1);
      b1 = _mm512_fmadd_ps(wB, _mm512_loadu_ps(p1 + at + 16), b1);
      a2 = _mm512_fmadd_ps(wA, _mm512_loadu_ps(p2 + at), a2);
      b2 = _mm512_fmadd_ps(wB, _mm512_loadu_ps(p2 + at + 16), b2);
    }
    storeColour(args.out + 4 * x, codeValues(a0, weightA), codeValues(a1, weightA), codeValues(a2, weightA));
    storeColour(args.out + 4 * (x + 16), codeValues(b0, weightB), codeValues(b1, weightB), codeValues(b2, weightB));
  }
  // A last group of sixteen.
  if (x < args.n) {
    __m512 weight = _mm512_set1_ps(1.0f);
    __m512 c0 = _mm512_loadu_ps(p0 + x);
    __m512 c1 = _mm512_loadu_ps(p1 + x);
    __m512 c2 = _mm512_loadu_ps(p2 + x);
    for (int j = 0; j < kNeighbours; ++j) {
      const __m512 w = _mm512_loadu_ps(args.weights[j] + x);
      const ptrdiff_t at = x + args.shifts[j];
      weight = _mm512_add_ps(weight, w);
      c0 = _mm512_fmadd_ps(w, _mm512_loadu_ps(p0 + at), c0);
      if (args.colours == 3) {
        c1 = _mm512_fmadd_ps(w, _mm512_loadu_ps(p1 + at), c1);
        c2 = _mm512_fmadd_ps(w, _mm512_loadu_ps(p2 + at), c2);
      }
    }
    if (args.colours == 3) {
      storeColour(args.out + 4 * x, codeValues(c0, weight), codeValues(c1, weight), codeValues(c2, weight));
    } else {
      storeGray(args.out + x, codeValues(c0, weight));
    }
  }
}

// Sixteen pixels at a time, the rest through the portable kernel.
ORBISK_AVX512 void widenRow(const uint8_t* pixels, int channels, float* const* planes, int n) {
  int x = 0;
  if (channels == 4) {
    const __m512i low = _mm512_set1_epi32(0xFF);
    for (; x + 16 <= n; x += 16) {
      const __m512i p = _mm512_loadu_si512(pixels + 4 * x);
      _mm512_storeu_ps(planes[0] + x, _mm512_cvtepi32_ps(_mm512_and_si512(p, low)));
      _mm512_storeu_ps(planes[1] + x, _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(p, 8), low)));
      _mm512_storeu_ps(planes[2] + x, _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(p, 16), low)));
    }
  } else {
    for (; x + 16 <= n; x += 16) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x));
      _mm512_storeu_ps(planes[0] + x, _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(p)));
    }
  }
  if (x < n) {
    float* const rest[3] = {planes[0] + x, planes[1] + x, planes[2] + x};
    portableKernels().widenRow(pixels + static_cast<ptrdiff_t>(channels) * x, channels, rest, n - x);
  }
}

ORBISK_AVX512 void finishRow(const uint8_t* filtered, const uint8_t* source, uint8_t* out, int n) {
  const __m512i fourth = _mm512_set1_epi32(static_cast<int>(kFourthByte));
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m512i f = _mm512_loadu_si512(filtered + 4 * x);
    const __m512i s = _mm512_loadu_si512(source + 4 * x);
    _mm512_storeu_si512(out + 4 * x, _mm512_or_si512(f, _mm512_and_si512(s, fourth)));
  }
  if (x < n) portableKernels().finishRow(filtered + 4 * x, source + 4 * x, out + 4 * x, n - x);
}

const RowKernels kAVX512{"avx512", true, rowSums, weighRow, accumulateRow, widenRow, finishRow};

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
