// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/LevelMeter.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "render/LevelPasses.h"

namespace render {

namespace levels {

// Also where the vector loops leave off.
Partial measureScalar(const float* samples, std::int64_t count) {
  Partial result;
  for (std::int64_t i = 0; i < count; ++i) {
    const float magnitude = std::fabs(samples[i]);
    // The comparison is negated because NaN compares false with everything; testing for magnitude
    // >= infinity would let NaN through.
    if (!(magnitude < std::numeric_limits<float>::infinity())) continue;  // NaN or inf
    result.peak = std::max(result.peak, magnitude);
    // A float times a float is exact in double: only the additions round.
    result.sumOfSquares += double(magnitude) * double(magnitude);
    ++result.finite;
  }
  return result;
}

#if defined(__x86_64__)
namespace {

// The vector passes: each lane keeps its own peak, count and sums of squares
// (in double, like the scalar pass), folded together in a fixed order at the
// end. Non-finite samples become 0 through a mask and are counted apart.
// Four sums in flight, so that the loop is bound by throughput rather than
// by the latency of the additions.

// Baseline x86-64: 8 samples per step.
Partial measureSse2(const float* samples, std::int64_t count) {
  // Clears the sign bit, which is fabs on four lanes at once: 0xBF800000 (-1.0) becomes 0x3F800000
  // (1.0).
  const __m128 magnitudeBits = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
  __m128 peak[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
  __m128d sums[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
  __m128i minusFinite = _mm_setzero_si128();  // compares give -1 where true
  std::int64_t i = 0;
  // Stops while a full step still fits, leaving at most 7 samples for the scalar pass.
  for (; i + 8 <= count; i += 8) {
    for (int group = 0; group < 2; ++group) {
      __m128 magnitude = _mm_and_ps(_mm_loadu_ps(samples + i + 4 * group), magnitudeBits);
      const __m128 finite = _mm_cmplt_ps(magnitude, infinity);
      // Has to come before the maximum and the squares: one NaN or infinity would otherwise spoil
      // a lane's sum for good, while a zero changes neither.
      magnitude = _mm_and_ps(magnitude, finite);
      peak[group] = _mm_max_ps(peak[group], magnitude);
      // Both groups share this counter, so a lane moves by at most 2 per 8 samples;
      // kMaxSamplesPerPass (2^30) samples reach 2^28, well within 32 bits.
      minusFinite = _mm_add_epi32(minusFinite, _mm_castps_si128(finite));
      const __m128d low = _mm_cvtps_pd(magnitude);
      // The conversion to double takes only the two low floats, so the upper two are moved down
      // first.
      const __m128d high = _mm_cvtps_pd(_mm_movehl_ps(magnitude, magnitude));
      sums[2 * group] = _mm_add_pd(sums[2 * group], _mm_mul_pd(low, low));
      sums[2 * group + 1] = _mm_add_pd(sums[2 * group + 1], _mm_mul_pd(high, high));
    }
  }
  // The tail's result is the starting value into which the lanes are folded. With fewer than 8
  // samples it is the whole answer, as the lanes are still zero.
  Partial result = measureScalar(samples + i, count - i);
  alignas(16) float peaks[4];
  alignas(16) std::int32_t counts[4];
  alignas(16) double folded[2];
  _mm_store_ps(peaks, _mm_max_ps(peak[0], peak[1]));
  _mm_store_si128(reinterpret_cast<__m128i*>(counts), minusFinite);
  _mm_store_pd(folded, _mm_add_pd(_mm_add_pd(sums[0], sums[1]), _mm_add_pd(sums[2], sums[3])));
  for (int lane = 0; lane < 4; ++lane) {
    result.peak = std::max(result.peak, peaks[lane]);
    // The lanes hold negative counts, so subtracting adds them: 8 finite samples leave -2 in each
    // of 4 lanes, which gives 8.
    result.finite -= counts[lane];
  }
  result.sumOfSquares += folded[0] + folded[1];
  return result;
}

// AVX2: 16 samples per step.
[[gnu::target("avx2")]] Partial measureAvx2(const float* samples, std::int64_t count) {
  // The same steps as measureSse2 on lanes twice as wide. The function is compiled for AVX2
  // whatever the build's baseline, so it may run only after the CPU check in avx2PassIfSupported.
  const __m256 magnitudeBits = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
  __m256 peak[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
  __m256d sums[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                     _mm256_setzero_pd()};
  __m256i minusFinite = _mm256_setzero_si256();
  std::int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    for (int group = 0; group < 2; ++group) {
      __m256 magnitude = _mm256_and_ps(_mm256_loadu_ps(samples + i + 8 * group), magnitudeBits);
      // An ordered comparison, false for NaN, so NaN lanes get an all-zero mask just as infinite
      // ones do.
      const __m256 finite = _mm256_cmp_ps(magnitude, infinity, _CMP_LT_OQ);
      magnitude = _mm256_and_ps(magnitude, finite);
      peak[group] = _mm256_max_ps(peak[group], magnitude);
      minusFinite = _mm256_add_epi32(minusFinite, _mm256_castps_si256(finite));
      const __m256d low = _mm256_cvtps_pd(_mm256_castps256_ps128(magnitude));
      const __m256d high = _mm256_cvtps_pd(_mm256_extractf128_ps(magnitude, 1));
      sums[2 * group] = _mm256_add_pd(sums[2 * group], _mm256_mul_pd(low, low));
      sums[2 * group + 1] = _mm256_add_pd(sums[2 * group + 1], _mm256_mul_pd(high, high));
    }
  }
  // Up to 15 samples are left for the scalar pass.
  Partial result = measureScalar(samples + i, count - i);
  alignas(32) float peaks[8];
  alignas(32) std::int32_t counts[8];
  alignas(32) double folded[4];
  _mm256_store_ps(peaks, _mm256_max_ps(peak[0], peak[1]));
  _mm256_store_si256(reinterpret_cast<__m256i*>(counts), minusFinite);
  _mm256_store_pd(folded,
                  _mm256_add_pd(_mm256_add_pd(sums[0], sums[1]), _mm256_add_pd(sums[2], sums[3])));
  for (int lane = 0; lane < 8; ++lane) {
    result.peak = std::max(result.peak, peaks[lane]);
    result.finite -= counts[lane];
  }
  result.sumOfSquares += (folded[0] + folded[1]) + (folded[2] + folded[3]);
  return result;
}

}  // namespace
#endif

Pass sse2PassIfSupported() {
#if defined(__x86_64__)
  return &measureSse2;  // part of every x86-64
#else
  return nullptr;
#endif
}

Pass avx2PassIfSupported() {
#if defined(__x86_64__)
  // Needed before the feature query in case this runs ahead of the program's constructors;
  // repeating it does no harm.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return &measureAvx2;
#endif
  return nullptr;
}

// Tries the widest pass first and ends with the scalar one, so the result is never null and
// callers need no check.
Pass bestPass() {
  if (const Pass avx2 = avx2PassIfSupported()) return avx2;
  if (const Pass sse2 = sse2PassIfSupported()) return sse2;
  return &measureScalar;
}

}  // namespace levels

void LevelMeter::add(const float* samples, std::int64_t count) {
  // Chosen on the first call and then shared by all meters; the language makes this initialisation
  // safe when several threads get here at once.
  static const levels::Pass pass = levels::bestPass();
  while (count > 0) {
    // Splits long input to respect the passes' limit: 2^30 + 5 samples take one pass of 2^30 and
    // one of 5. A count of zero or less does nothing.
    const std::int64_t n = std::min(count, levels::kMaxSamplesPerPass);
    const levels::Partial partial = pass(samples, n);
    peak_ = std::max(peak_, double(partial.peak));
    sumOfSquares_ += partial.sumOfSquares;
    count_ += partial.finite;
    // The passes report only finite samples, so the rest of the slice must be NaN or infinite.
    nonFinite_ += n - partial.finite;
    samples += n;
    count -= n;
  }
}

std::string describeLevel(double linear) {
  char text[64];
  // Keeps zero away from log10, whose result there is minus infinity and would be printed in the
  // library's own spelling. For 0.5 the text is "0.5000 (-6.02 dBFS)".
  if (linear > 0.0) {
    std::snprintf(text, sizeof text, "%.4f (%.2f dBFS)", linear, 20.0 * std::log10(linear));
  } else {
    std::snprintf(text, sizeof text, "%.4f (-inf dBFS)", linear);
  }
  return text;
}

}  // namespace render
