// SPDX-License-Identifier: GPL-3.0-or-later
// The AVX-512 kernel: the equaliser pipeline in three vectors of eight
// doubles, run by the shared driver (EqualiserDriver.h), then the limiter
// sixteen samples at a time.
//
// Vector v carries bands v, v+3, v+6 and v+9 of both channels (lane j: band
// v + 3 (j/2), channel j%2); bands 10 and 11, the top lanes of vectors 1 and
// 2, are padding with zero coefficients whose results are never used. Every
// output moves one band up by moving to the next vector, lanes unchanged;
// only vector 0 takes a lane rotation (valignq), which brings in the new
// frame beside the outputs of bands 2, 5 and 8. (With bands 4v to 4v+3 per
// vector, every vector needed its own rotation, five cycles long on some
// cores and in the chain from one step to the next.) With 32 registers the
// three vectors' eight sets (coefficients, memories, outputs) fit without
// spilling. (The AVX2 layout built with AVX-512VL, five 256-bit vectors in
// 32 registers, measured slower on a Xeon: 31 against 26 cycles per frame.)
//
// Each lane performs exactly the portable kernel's multiplications, additions
// and subtractions in the same order: this file is compiled without FMA
// contraction (-ffp-contract=off), and only separate multiply and add
// intrinsics are used. The gain stage, the narrowing stage and the limiter
// run the same IEEE operations as the scalar stages, sixteen floats or eight
// doubles at a time. Fill and drain keep the memories of lanes outside the
// block with masked moves.
//
// Only intrinsics, builtins and internal helpers are used here, so no code
// built for AVX-512 can be shared with the rest of the program by the linker;
// the CPU check lives in KernelSelect.cpp, built for every x86-64.

#include <immintrin.h>

#include "audio/dsp/ChainKernel.h"
#include "audio/dsp/EqualiserDriver.h"
#include "audio/dsp/Stages.h"

namespace audio::dsp {

namespace {

// Eight doubles and eight unsigned 64-bit lanes for the tanh (__m512d itself
// carries an attribute a template argument would drop).
typedef double Doubles8 __attribute__((vector_size(64)));
typedef std::uint64_t Lanes64 __attribute__((vector_size(64)));

// The limiter over n groups of sixteen samples: |x| - T and the division by
// R are the scalar stage's own float operations, the tanh is the shared one
// on 2n vectors of eight doubles, interleaved (see Interleaved), and the sign
// is put back at the end (the scalar stage's negative branch gives exactly
// the negated result, IEEE rounding being symmetric). Only samples beyond
// the threshold change.
template <int n>
static inline void limit16s(float* x) {
  using stages::kLimiterRange;
  using stages::kLimiterThreshold;
  using stages::tanh_detail::kSaturation;
  __m512 u[n];
  Interleaved<Doubles8, 2 * n> wide;
#pragma GCC unroll 4
  for (int g = 0; g < n; ++g) {
    const __m512 magnitude = _mm512_abs_ps(_mm512_loadu_ps(x + 16 * g));
    u[g] = _mm512_div_ps(_mm512_sub_ps(magnitude, _mm512_set1_ps(kLimiterThreshold)),
                         _mm512_set1_ps(kLimiterRange));
    // Lanes at or beyond saturation take 1 below; the rest stay in range.
    const __m512 bounded = _mm512_min_ps(u[g], _mm512_set1_ps(kSaturation));
    wide.v[2 * g] = _mm512_cvtps_pd(_mm512_castps512_ps256(bounded));
    wide.v[2 * g + 1] = _mm512_cvtps_pd(_mm512_extractf32x8_ps(bounded, 1));
  }
  const auto tanh =
      stages::tanhBelowSaturation<Interleaved<Doubles8, 2 * n>, InterleavedLanes<Lanes64, 2 * n>>(
          wide);
#pragma GCC unroll 4
  for (int g = 0; g < n; ++g) {
    const __m512 v = _mm512_loadu_ps(x + 16 * g);
    __m512 t = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(tanh.v[2 * g])),
                                  _mm512_cvtpd_ps(tanh.v[2 * g + 1]), 1);
    t = _mm512_mask_mov_ps(t, _mm512_cmp_ps_mask(u[g], _mm512_set1_ps(kSaturation), _CMP_NLT_UQ),
                           _mm512_set1_ps(1.0f));
    const __m512 bent = _mm512_add_ps(_mm512_set1_ps(kLimiterThreshold),
                                      _mm512_mul_ps(_mm512_set1_ps(kLimiterRange), t));
    const __m512 sign = _mm512_and_ps(v, _mm512_set1_ps(-0.0f));
    const __mmask16 over =
        _mm512_cmp_ps_mask(_mm512_abs_ps(v), _mm512_set1_ps(kLimiterThreshold), _CMP_GT_OQ);
    _mm512_storeu_ps(x + 16 * g, _mm512_mask_mov_ps(v, over, _mm512_or_ps(bent, sign)));
  }
}

// The pipeline as the driver (EqualiserDriver.h) runs it.
struct Avx512Lanes {
  static constexpr int kVectors = 3;  // 24 lanes, 20 of them bands
  static constexpr int kLanes = 8;

  struct Masks {
    __mmask8 v[kVectors];
  };
  using ChannelMask = __mmask8;

  static ChannelMask channelMask(bool stereo) { return stereo ? 0xff : 0x55; }
  static void steadyMasks(Masks& masks, ChannelMask channels) {
    for (auto& m : masks.v) m = channels;
  }

  struct Pipeline {
    __m512d b0[kVectors], b1[kVectors], b2[kVectors], a1[kVectors], a2[kVectors];
    __m512d s1[kVectors], s2[kVectors], y[kVectors];
  };

  static int laneBand(int v, int lane) { return v + kVectors * (lane >> 1); }
  static int laneChannel(int lane) { return lane & 1; }

  static void load(Pipeline& p, const double* c, const double* state) {
    for (int v = 0; v < kVectors; ++v) {
      // Every lane written (a zero-initialised array becomes a string store,
      // slow to start, at every block).
      alignas(64) double lanes[7][kLanes];
      for (int lane = 0; lane < kLanes; ++lane) {
        const int k = laneBand(v, lane);
        const int ch = laneChannel(lane);
        const bool band = k < kBands;  // padding: zero coefficients and memories
        for (int i = 0; i < kCoefficientsPerBand; ++i)
          lanes[i][lane] = band ? c[k * kCoefficientsPerBand + i] : 0.0;
        lanes[5][lane] = band ? state[ch * kBands * 2 + k * 2] : 0.0;
        lanes[6][lane] = band ? state[ch * kBands * 2 + k * 2 + 1] : 0.0;
      }
      p.b0[v] = _mm512_load_pd(lanes[0]);
      p.b1[v] = _mm512_load_pd(lanes[1]);
      p.b2[v] = _mm512_load_pd(lanes[2]);
      p.a1[v] = _mm512_load_pd(lanes[3]);
      p.a2[v] = _mm512_load_pd(lanes[4]);
      p.s1[v] = _mm512_load_pd(lanes[5]);
      p.s2[v] = _mm512_load_pd(lanes[6]);
      p.y[v] = _mm512_setzero_pd();
    }
  }

  static void store(const Pipeline& p, double* state) {
    for (int v = 0; v < kVectors; ++v) {
      alignas(64) double s1[kLanes], s2[kLanes];
      _mm512_store_pd(s1, p.s1[v]);
      _mm512_store_pd(s2, p.s2[v]);
      for (int lane = 0; lane < kLanes; ++lane) {
        const int k = laneBand(v, lane);
        if (k >= kBands) continue;
        const int ch = laneChannel(lane);
        state[ch * kBands * 2 + k * 2] = s1[lane];
        state[ch * kBands * 2 + k * 2 + 1] = s2[lane];
      }
    }
  }

  // One step: band 0 takes frame t of both channels, every other band the
  // previous step's output of the band below. Vectors run from the top down so
  // each still reads the previous step's outputs of the one below it; vector
  // 0's input, the frame (in the top two lanes of `in`) then lanes 0 to 5 of
  // the last vector, is taken first.
  template <bool kMasked>
  static __attribute__((always_inline)) void step(Pipeline& p, const double* frame,
                                                  const Masks& active) {
    const __m512d in = _mm512_broadcast_f64x2(_mm_load_pd(frame));
    const __m512d first = _mm512_castsi512_pd(
        _mm512_alignr_epi64(_mm512_castpd_si512(p.y[kVectors - 1]), _mm512_castpd_si512(in), 6));
#pragma GCC unroll 3
    for (int v = kVectors - 1; v >= 0; --v) {
      const __m512d x = v > 0 ? p.y[v - 1] : first;
      const __m512d y = _mm512_add_pd(_mm512_mul_pd(p.b0[v], x), p.s1[v]);
      const __m512d s1 = _mm512_add_pd(
          _mm512_sub_pd(_mm512_mul_pd(p.b1[v], x), _mm512_mul_pd(p.a1[v], y)), p.s2[v]);
      const __m512d s2 = _mm512_sub_pd(_mm512_mul_pd(p.b2[v], x), _mm512_mul_pd(p.a2[v], y));
      if constexpr (kMasked) {
        p.s1[v] = _mm512_mask_mov_pd(p.s1[v], active.v[v], s1);
        p.s2[v] = _mm512_mask_mov_pd(p.s2[v], active.v[v], s2);
      } else {
        p.s1[v] = s1;
        p.s2[v] = s2;
      }
      p.y[v] = y;
    }
  }

  // Band 9's (channel 0, channel 1): the top two lanes of vector 0.
  static __attribute__((always_inline)) void output(const Pipeline& p, double* frame) {
    _mm_store_pd(frame, _mm512_extractf64x2_pd(p.y[0], 3));
  }

  // Lane masks of a vector's four bands: bit m (band v + 3m) covers lanes 2m
  // and 2m+1.
  static constexpr __mmask8 kBandLanes[16] = {0x00, 0x03, 0x0c, 0x0f, 0x30, 0x33, 0x3c, 0x3f,
                                              0xc0, 0xc3, 0xcc, 0xcf, 0xf0, 0xf3, 0xfc, 0xff};

  // Lanes whose band k works on a frame of this block at step t: t - (frames-1) <= k <= t.
  static void activeLanes(Masks& active, std::int64_t t, std::int64_t frames,
                          ChannelMask channelMask) {
    constexpr std::int64_t kTopBand = 4 * kVectors - 1;
    const std::int64_t lo = t - frames + 1 > 0 ? t - frames + 1 : 0;
    const std::int64_t hi = t < kTopBand ? t : kTopBand;
    unsigned bands = 0;
    if (lo <= hi) bands = ((2u << hi) - 1u) & ~((1u << lo) - 1u);
    for (int v = 0; v < kVectors; ++v) {
      const unsigned own = ((bands >> v) & 1u) | ((bands >> (v + 2)) & 2u) |
                           ((bands >> (v + 4)) & 4u) | ((bands >> (v + 6)) & 8u);
      active.v[v] = kBandLanes[own] & channelMask;
    }
  }

  // The gain and narrowing stages work sixteen or eight samples per instruction
  // where the buffer is plain stereo.

  static __m512 finiteOrZero16(__m512 x) {
    return _mm512_maskz_mov_ps(
        _mm512_cmp_ps_mask(_mm512_abs_ps(x), _mm512_set1_ps(__builtin_inff()), _CMP_LT_OQ), x);
  }
  static __m256 finiteOrZero8(__m256 x) {
    const __m256 magnitude = _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    return _mm256_maskz_mov_ps(
        _mm256_cmp_ps_mask(magnitude, _mm256_set1_ps(__builtin_inff()), _CMP_LT_OQ), x);
  }

  // Gain stage for `frames` frames whose gains are already known: applies
  // them, mutes non-finite results and widens them into (channel 0, channel 1)
  // pairs.
  template <int kChannels>
  static void applyGains(const float* samples, const float* gains, std::int64_t frames,
                         std::int64_t stride, double* pairs) {
    std::int64_t i = 0;
    if (kChannels == 2 && stride == 2) {
      const __m512i duplicate = _mm512_set_epi32(7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0);
      for (; i + 8 <= frames; i += 8) {
        const __m512 pairGains =
            _mm512_permutexvar_ps(duplicate, _mm512_castps256_ps512(_mm256_load_ps(gains + i)));
        const __m512 x = finiteOrZero16(_mm512_mul_ps(_mm512_loadu_ps(samples + 2 * i), pairGains));
        _mm512_store_pd(pairs + 2 * i, _mm512_cvtps_pd(_mm512_castps512_ps256(x)));
        _mm512_store_pd(pairs + 2 * i + 8, _mm512_cvtps_pd(_mm512_extractf32x8_ps(x, 1)));
      }
    }
    applyGainsFrom<kChannels>(i, samples, gains, frames, stride, pairs);
  }

  // Narrowing stage: (channel 0, channel 1) pairs back to 32-bit samples, with
  // non-finite results muted.
  template <int kChannels>
  static void narrowStage(const double* pairs, std::int64_t frames, std::int64_t stride,
                          float* samples) {
    std::int64_t i = 0;
    if (kChannels == 2 && stride == 2) {
      for (; i + 4 <= frames; i += 4) {
        _mm256_storeu_ps(samples + 2 * i,
                         finiteOrZero8(_mm512_cvtpd_ps(_mm512_loadu_pd(pairs + 2 * i))));
      }
    }
    narrowFrom<kChannels>(i, pairs, frames, stride, samples);
  }

  // Groups of sixteen samples, n at a time, skipped with one comparison when
  // all are within the threshold (the usual case).
  static constexpr int kLimitGroup = 16;
  static constexpr int kLimitBatch = 4;
  static constexpr bool kLimitsRuns = false;
  template <int n>
  static void limitGroups(float* x) {
    __m512 most = _mm512_abs_ps(_mm512_loadu_ps(x));
#pragma GCC unroll 4
    for (int g = 1; g < n; ++g)
      most = _mm512_max_ps(most, _mm512_abs_ps(_mm512_loadu_ps(x + 16 * g)));
    if (_mm512_cmp_ps_mask(most, _mm512_set1_ps(stages::kLimiterThreshold), _CMP_GT_OQ) != 0) {
      limit16s<n>(x);
    }
  }
};

}  // namespace

void processAvx512(const KernelBlock& b) noexcept {
  processWith<Avx512Lanes>(b);
}

}  // namespace audio::dsp
