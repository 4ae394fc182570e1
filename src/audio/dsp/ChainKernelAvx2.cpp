// SPDX-License-Identifier: GPL-3.0-or-later
// The AVX2 kernel: the equaliser pipeline in five vectors of four doubles,
// run by the shared driver (EqualiserDriver.h), then the limiter.
//
// Vector v carries bands v and v+5 of both channels (lanes: band v ch 0,
// band v ch 1, band v+5 ch 0, band v+5 ch 1), so every output moves one band
// up by moving to the next vector, lanes unchanged; only vector 0 needs a
// permute, to take the new frame beside band 4's output. (With bands 2v and
// 2v+1 per vector, every vector needed one, and a permute takes the
// multiplier's port on some cores.) Each lane performs exactly
// the portable kernel's multiplications, additions and subtractions in the
// same order: this file is compiled with -mno-fma and -ffp-contract=off. The
// gain is applied, and non-finite values muted, with the same IEEE operations
// eight samples at a time, and so is the limiter, which packs the samples
// in its knee together and runs their tanh (the same template as the scalar
// stage's) on four doubles per instruction, eight such vectors interleaved;
// the smoother is the shared scalar stage. Fill and drain keep the memories
// of lanes outside the block with a blend.
//
// Only intrinsics, builtins and internal helpers are used here, so no code
// built for AVX2 can be shared with the rest of the program by the linker;
// the CPU check lives in KernelSelect.cpp, built for every x86-64.

#include <immintrin.h>

#include "audio/dsp/ChainKernel.h"
#include "audio/dsp/EqualiserDriver.h"
#include "audio/dsp/Stages.h"

namespace audio::dsp {

namespace {

// Four doubles and four unsigned 64-bit lanes for the tanh (__m256d itself
// carries an attribute a template argument would drop).
typedef double Doubles4 __attribute__((vector_size(32)));
typedef std::uint64_t Lanes64 __attribute__((vector_size(32)));

// For each mask of eight lanes, the indices of its set lanes, lowest first.
struct PackTable {
  alignas(32) std::int32_t lanes[256][8];
};
static constexpr PackTable kPack = [] {
  PackTable t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int lane = 0; lane < 8; ++lane)
      if ((m >> lane) & 1) t.lanes[m][n++] = lane;
  }
  return t;
}();

// The bent magnitudes T + R tanh((m - T) / R) of n groups of eight
// magnitudes m within the knee (T, kSaturatingMagnitude), in place: the
// scalar stage's float operations, and the shared tanh on 2n vectors of four
// doubles, interleaved.
template <int n>
static inline void bendKnee(float* m) {
  using stages::kLimiterRange;
  using stages::kLimiterThreshold;
  Interleaved<Doubles4, 2 * n> wide;
#pragma GCC unroll 4
  for (int g = 0; g < n; ++g) {
    const __m256 u =
        _mm256_div_ps(_mm256_sub_ps(_mm256_load_ps(m + 8 * g), _mm256_set1_ps(kLimiterThreshold)),
                      _mm256_set1_ps(kLimiterRange));
    wide.v[2 * g] = _mm256_cvtps_pd(_mm256_castps256_ps128(u));
    wide.v[2 * g + 1] = _mm256_cvtps_pd(_mm256_extractf128_ps(u, 1));
  }
  const auto tanh =
      stages::tanhBelowSaturation<Interleaved<Doubles4, 2 * n>, InterleavedLanes<Lanes64, 2 * n>>(
          wide);
#pragma GCC unroll 4
  for (int g = 0; g < n; ++g) {
    const __m256 t =
        _mm256_set_m128(_mm256_cvtpd_ps(tanh.v[2 * g + 1]), _mm256_cvtpd_ps(tanh.v[2 * g]));
    _mm256_store_ps(m + 8 * g, _mm256_add_ps(_mm256_set1_ps(kLimiterThreshold),
                                             _mm256_mul_ps(_mm256_set1_ps(kLimiterRange), t)));
  }
}

// The limiter over up to kSegment contiguous samples. Only samples in the
// knee need the tanh: those beyond kSaturatingMagnitude take T + R (what the
// scalar stage gives them), and the rest stay. So the knee's magnitudes are
// packed together first and bent batch by batch, every batch full, then put
// back with their signs: a saturated signal pays the tanh only for the
// samples that have one.
constexpr std::int64_t kSegment = 256;
static void limitSegment(float* x, std::int64_t n) {
  using stages::kLimiterRange;
  using stages::kLimiterThreshold;
  using stages::kSaturatingMagnitude;
  constexpr int kBatch = 32;
  alignas(32) float knee[kSegment + kBatch];
  alignas(32) std::int32_t where[kSegment + 8];
  const __m256 magnitudeMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 threshold = _mm256_set1_ps(kLimiterThreshold);
  const __m256 saturating = _mm256_set1_ps(kSaturatingMagnitude);
  // T + R * 1, rounded as the scalar stage rounds it.
  const __m256 saturated =
      _mm256_add_ps(threshold, _mm256_mul_ps(_mm256_set1_ps(kLimiterRange), _mm256_set1_ps(1.0f)));
  std::int64_t count = 0;
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Four groups within the threshold (the usual case) at one comparison.
    if ((i & 31) == 0 && i + 32 <= n) {
      __m256 most = _mm256_and_ps(_mm256_loadu_ps(x + i), magnitudeMask);
      for (int g = 1; g < 4; ++g)
        most = _mm256_max_ps(most, _mm256_and_ps(_mm256_loadu_ps(x + i + 8 * g), magnitudeMask));
      if (_mm256_movemask_ps(_mm256_cmp_ps(most, threshold, _CMP_GT_OQ)) == 0) {
        i += 24;
        continue;
      }
    }
    __m256 v = _mm256_loadu_ps(x + i);
    const __m256 magnitude = _mm256_and_ps(v, magnitudeMask);
    const __m256 beyond = _mm256_cmp_ps(magnitude, saturating, _CMP_GE_OQ);
    const __m256 inKnee = _mm256_andnot_ps(beyond, _mm256_cmp_ps(magnitude, threshold, _CMP_GT_OQ));
    if (_mm256_movemask_ps(beyond) != 0) {
      v = _mm256_blendv_ps(v, _mm256_or_ps(saturated, _mm256_andnot_ps(magnitudeMask, v)), beyond);
      _mm256_storeu_ps(x + i, v);
    }
    const int mask = _mm256_movemask_ps(inKnee);
    if (mask != 0) {
      const __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPack.lanes[mask]));
      _mm256_storeu_ps(knee + count, _mm256_permutevar8x32_ps(magnitude, lanes));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(where + count),
                          _mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int>(i))));
      count += __builtin_popcount(static_cast<unsigned>(mask));
    }
  }
  for (; i < n; ++i) {
    const float magnitude = __builtin_fabsf(x[i]);
    if (magnitude >= kSaturatingMagnitude) {
      x[i] = __builtin_copysignf(_mm256_cvtss_f32(saturated), x[i]);
    } else if (magnitude > kLimiterThreshold) {
      knee[count] = magnitude;
      where[count++] = static_cast<std::int32_t>(i);
    }
  }
  if (count == 0) return;
  // Padding at the threshold: an argument of 0, bent to T, never put back.
  for (std::int64_t j = count; j % kBatch != 0; ++j) knee[j] = kLimiterThreshold;
  for (std::int64_t j = 0; j < count; j += kBatch) bendKnee<kBatch / 8>(knee + j);
  for (std::int64_t j = 0; j < count; ++j) {
    float& sample = x[where[j]];
    sample = __builtin_copysignf(knee[j], sample);
  }
}

// The pipeline as the driver (EqualiserDriver.h) runs it.
struct Avx2Lanes {
  static constexpr int kVectors = 5;  // 20 lanes

  struct Masks {
    __m256d v[kVectors];
  };
  using ChannelMask = __m256d;

  // Both channels' lanes, or channel 0's alone.
  static ChannelMask channelMask(bool stereo) {
    return stereo ? _mm256_castsi256_pd(_mm256_set1_epi64x(-1))
                  : _mm256_castsi256_pd(_mm256_set_epi64x(0, -1, 0, -1));
  }
  static void steadyMasks(Masks& masks, ChannelMask channels) {
    for (auto& m : masks.v) m = channels;
  }

  struct Pipeline {
    __m256d b0[kVectors], b1[kVectors], b2[kVectors], a1[kVectors], a2[kVectors];
    __m256d s1[kVectors], s2[kVectors], y[kVectors];
  };

  static int laneBand(int v, int lane) { return v + kVectors * (lane >> 1); }
  static int laneChannel(int lane) { return lane & 1; }

  static void load(Pipeline& p, const double* c, const double* state) {
    for (int v = 0; v < kVectors; ++v) {
      alignas(32) double lanes[7][4];
      for (int lane = 0; lane < 4; ++lane) {
        const int k = laneBand(v, lane);
        const int ch = laneChannel(lane);
        for (int i = 0; i < kCoefficientsPerBand; ++i)
          lanes[i][lane] = c[k * kCoefficientsPerBand + i];
        lanes[5][lane] = state[ch * kBands * 2 + k * 2];
        lanes[6][lane] = state[ch * kBands * 2 + k * 2 + 1];
      }
      p.b0[v] = _mm256_load_pd(lanes[0]);
      p.b1[v] = _mm256_load_pd(lanes[1]);
      p.b2[v] = _mm256_load_pd(lanes[2]);
      p.a1[v] = _mm256_load_pd(lanes[3]);
      p.a2[v] = _mm256_load_pd(lanes[4]);
      p.s1[v] = _mm256_load_pd(lanes[5]);
      p.s2[v] = _mm256_load_pd(lanes[6]);
      p.y[v] = _mm256_setzero_pd();
    }
  }

  static void store(const Pipeline& p, double* state) {
    for (int v = 0; v < kVectors; ++v) {
      alignas(32) double s1[4], s2[4];
      _mm256_store_pd(s1, p.s1[v]);
      _mm256_store_pd(s2, p.s2[v]);
      for (int lane = 0; lane < 4; ++lane) {
        const int k = laneBand(v, lane);
        const int ch = laneChannel(lane);
        state[ch * kBands * 2 + k * 2] = s1[lane];
        state[ch * kBands * 2 + k * 2 + 1] = s2[lane];
      }
    }
  }

  // One step: band 0 takes `in` (frame t of both channels), every other band
  // the previous step's output of the band below. Vectors run from the top down
  // so each still reads the previous step's outputs of the one below it;
  // vector 0's input, beside band 4's previous output, is taken first.
  template <bool kMasked>
  static __attribute__((always_inline)) void step(Pipeline& p, const double* frame,
                                                  const Masks& active) {
    const __m256d first =
        _mm256_permute2f128_pd(_mm256_castpd128_pd256(_mm_load_pd(frame)), p.y[kVectors - 1], 0x20);
#pragma GCC unroll 5
    for (int v = kVectors - 1; v >= 0; --v) {
      const __m256d x = v > 0 ? p.y[v - 1] : first;
      const __m256d y = _mm256_add_pd(_mm256_mul_pd(p.b0[v], x), p.s1[v]);
      const __m256d s1 = _mm256_add_pd(
          _mm256_sub_pd(_mm256_mul_pd(p.b1[v], x), _mm256_mul_pd(p.a1[v], y)), p.s2[v]);
      const __m256d s2 = _mm256_sub_pd(_mm256_mul_pd(p.b2[v], x), _mm256_mul_pd(p.a2[v], y));
      if constexpr (kMasked) {
        p.s1[v] = _mm256_blendv_pd(p.s1[v], s1, active.v[v]);
        p.s2[v] = _mm256_blendv_pd(p.s2[v], s2, active.v[v]);
      } else {
        p.s1[v] = s1;
        p.s2[v] = s2;
      }
      p.y[v] = y;
    }
  }

  // Band 9's (channel 0, channel 1): the top half of the last vector.
  static __attribute__((always_inline)) void output(const Pipeline& p, double* frame) {
    _mm_store_pd(frame, _mm256_extractf128_pd(p.y[kVectors - 1], 1));
  }

  // Lanes whose band k works on a frame of this block at step t: t - (frames-1) <= k <= t.
  // In 64-bit integers: lo - 1 < band < hi + 1.
  static void activeLanes(Masks& active, std::int64_t t, std::int64_t frames,
                          ChannelMask channelMask) {
    const __m256i below = _mm256_set1_epi64x(t - frames);
    const __m256i above = _mm256_set1_epi64x(t + 1);
    for (int v = 0; v < kVectors; ++v) {
      const __m256i band = _mm256_set_epi64x(v + kVectors, v + kVectors, v, v);
      const __m256i inside =
          _mm256_and_si256(_mm256_cmpgt_epi64(band, below), _mm256_cmpgt_epi64(above, band));
      active.v[v] = _mm256_and_pd(_mm256_castsi256_pd(inside), channelMask);
    }
  }

  // The gain and narrowing stages work eight or four samples per instruction
  // where the buffer is plain stereo.

  static __m256 finiteOrZero8(__m256 x) {
    const __m256 magnitude = _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    return _mm256_and_ps(x, _mm256_cmp_ps(magnitude, _mm256_set1_ps(__builtin_inff()), _CMP_LT_OQ));
  }
  static __m128 finiteOrZero4(__m128 x) {
    const __m128 magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    return _mm_and_ps(x, _mm_cmp_ps(magnitude, _mm_set1_ps(__builtin_inff()), _CMP_LT_OQ));
  }

  // Gain stage for `frames` frames whose gains are already known: applies
  // them, mutes non-finite results and widens them into (channel 0, channel 1)
  // pairs.
  template <int kChannels>
  static void applyGains(const float* samples, const float* gains, std::int64_t frames,
                         std::int64_t stride, double* pairs) {
    std::int64_t i = 0;
    if (kChannels == 2 && stride == 2) {
      for (; i + 4 <= frames; i += 4) {
        const __m128 g = _mm_load_ps(gains + i);
        const __m256 pairGains =
            _mm256_set_m128(_mm_unpackhi_ps(g, g), _mm_unpacklo_ps(g, g));  // g0 g0 g1 g1 ...
        const __m256 x = finiteOrZero8(_mm256_mul_ps(_mm256_loadu_ps(samples + 2 * i), pairGains));
        _mm256_store_pd(pairs + 2 * i, _mm256_cvtps_pd(_mm256_castps256_ps128(x)));
        _mm256_store_pd(pairs + 2 * i + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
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
      for (; i + 2 <= frames; i += 2) {
        _mm_storeu_ps(samples + 2 * i,
                      finiteOrZero4(_mm256_cvtpd_ps(_mm256_loadu_pd(pairs + 2 * i))));
      }
    }
    narrowFrom<kChannels>(i, pairs, frames, stride, samples);
  }

  // Groups of eight samples for the driver's gain and peak passes.
  static constexpr int kLimitGroup = 8;
  static constexpr int kLimitBatch = 4;

  // The limiter over contiguous samples, with the knee's samples packed
  // together (limitSegment); the driver then only measures.
  static constexpr bool kLimitsRuns = true;
  static void limitRun(float* x, std::int64_t count) {
    for (std::int64_t s = 0; s < count; s += kSegment) {
      limitSegment(x + s, count - s < kSegment ? count - s : kSegment);
    }
  }
};

}  // namespace

void processAvx2(const KernelBlock& b) noexcept {
  processWith<Avx2Lanes>(b);
}

}  // namespace audio::dsp
