// SPDX-License-Identifier: GPL-3.0-or-later
// The AArch64 kernel (Advanced SIMD, which every AArch64 CPU has): the
// equaliser pipeline in ten vectors of two doubles, run by the shared driver
// (EqualiserDriver.h), then the limiter.
//
// Vector v carries band v of both channels (lanes: channel 0, channel 1), so
// every output moves one band up by moving to the next vector, lanes
// unchanged, and band 0 takes the new frame's pair as it is: no step needs a
// permute. Each lane performs exactly the portable kernel's multiplications,
// additions and subtractions in the same order: this file is compiled with
// -ffp-contract=off, so no multiply and add is fused into an fmla. The gain
// is applied, and non-finite values muted, with the same IEEE operations
// eight samples at a time, and so is the limiter, whose tanh (the same
// template as the scalar stage's) runs on two doubles per instruction and on
// sixteen such vectors interleaved; the smoother is the shared scalar stage.
// Fill and drain keep the memories of lanes outside the block with a bit
// select.
//
// Only intrinsics, builtins and internal helpers are used here, like the x86
// kernels' files; KernelSelect.cpp hands this kernel out on every AArch64
// build.

#include <arm_neon.h>

#include "audio/dsp/ChainKernel.h"
#include "audio/dsp/EqualiserDriver.h"
#include "audio/dsp/Stages.h"

namespace audio::dsp {

namespace {

// Two doubles and two unsigned 64-bit lanes for the tanh.
typedef double Doubles2 __attribute__((vector_size(16)));
typedef std::uint64_t Lanes2 __attribute__((vector_size(16)));

// Non-finite lanes to 0, finite ones unchanged: a magnitude below infinity's
// keeps its bits.
static inline float32x4_t finiteOrZero4(float32x4_t x) {
  const uint32x4_t bits = vreinterpretq_u32_f32(x);
  const uint32x4_t finite =
      vcltq_u32(vandq_u32(bits, vdupq_n_u32(0x7fffffffu)), vdupq_n_u32(0x7f800000u));
  return vreinterpretq_f32_u32(vandq_u32(bits, finite));
}

// The limiter over n groups of eight samples (2n vectors of four floats):
// |x| - T and the division by R are the scalar stage's own float operations,
// the tanh is the shared one on 4n vectors of two doubles, interleaved (see
// Interleaved), and the sign is put back at the end (the scalar stage's
// negative branch gives exactly the negated result, IEEE rounding being
// symmetric). Only samples beyond the threshold change.
template <int n>
static inline void limit8s(float* x) {
  using stages::kLimiterRange;
  using stages::kLimiterThreshold;
  using stages::tanh_detail::kSaturation;
  constexpr int kQuads = 2 * n;
  float32x4_t u[kQuads];
  Interleaved<Doubles2, 2 * kQuads> wide;
#pragma GCC unroll 8
  for (int q = 0; q < kQuads; ++q) {
    const float32x4_t magnitude = vabsq_f32(vld1q_f32(x + 4 * q));
    u[q] =
        vdivq_f32(vsubq_f32(magnitude, vdupq_n_f32(kLimiterThreshold)), vdupq_n_f32(kLimiterRange));
    // Lanes at or beyond saturation take 1 below; the rest stay in range
    // (no lane is NaN: the equaliser's and the gain's outputs are finite).
    const float32x4_t bounded = vminq_f32(u[q], vdupq_n_f32(kSaturation));
    wide.v[2 * q] = vcvt_f64_f32(vget_low_f32(bounded));
    wide.v[2 * q + 1] = vcvt_high_f64_f32(bounded);
  }
  const auto tanh = stages::tanhBelowSaturation<Interleaved<Doubles2, 2 * kQuads>,
                                                InterleavedLanes<Lanes2, 2 * kQuads>>(wide);
  const uint32x4_t signMask = vdupq_n_u32(0x80000000u);
#pragma GCC unroll 8
  for (int q = 0; q < kQuads; ++q) {
    const float32x4_t v = vld1q_f32(x + 4 * q);
    const float32x4_t magnitude = vabsq_f32(v);
    float32x4_t t = vcvt_high_f32_f64(vcvt_f32_f64(tanh.v[2 * q]), tanh.v[2 * q + 1]);
    t = vbslq_f32(vcgeq_f32(u[q], vdupq_n_f32(kSaturation)), vdupq_n_f32(1.0f), t);
    const float32x4_t bent =
        vaddq_f32(vdupq_n_f32(kLimiterThreshold), vmulq_f32(vdupq_n_f32(kLimiterRange), t));
    const float32x4_t limited = vbslq_f32(signMask, v, bent);
    vst1q_f32(x + 4 * q,
              vbslq_f32(vcgtq_f32(magnitude, vdupq_n_f32(kLimiterThreshold)), limited, v));
  }
}

// The pipeline as the driver (EqualiserDriver.h) runs it.
struct NeonLanes {
  static constexpr int kVectors = kBands;  // 20 lanes, band v in vector v

  struct Masks {
    uint64x2_t v[kVectors];
  };
  using ChannelMask = uint64x2_t;

  // Both channels' lanes, or channel 0's alone.
  static ChannelMask channelMask(bool stereo) {
    return vcombine_u64(vcreate_u64(~0ull), vcreate_u64(stereo ? ~0ull : 0ull));
  }
  static void steadyMasks(Masks& masks, ChannelMask channels) {
    for (auto& m : masks.v) m = channels;
  }

  struct Pipeline {
    float64x2_t b0[kVectors], b1[kVectors], b2[kVectors], a1[kVectors], a2[kVectors];
    float64x2_t s1[kVectors], s2[kVectors], y[kVectors];
  };

  static void load(Pipeline& p, const double* c, const double* state) {
    for (int k = 0; k < kVectors; ++k) {
      const double* band = c + k * kCoefficientsPerBand;
      p.b0[k] = vdupq_n_f64(band[0]);
      p.b1[k] = vdupq_n_f64(band[1]);
      p.b2[k] = vdupq_n_f64(band[2]);
      p.a1[k] = vdupq_n_f64(band[3]);
      p.a2[k] = vdupq_n_f64(band[4]);
      const double* ch0 = state + k * 2;
      const double* ch1 = state + kBands * 2 + k * 2;
      p.s1[k] = vcombine_f64(vdup_n_f64(ch0[0]), vdup_n_f64(ch1[0]));
      p.s2[k] = vcombine_f64(vdup_n_f64(ch0[1]), vdup_n_f64(ch1[1]));
      p.y[k] = vdupq_n_f64(0.0);
    }
  }

  static void store(const Pipeline& p, double* state) {
    for (int k = 0; k < kVectors; ++k) {
      double* ch0 = state + k * 2;
      double* ch1 = state + kBands * 2 + k * 2;
      ch0[0] = vgetq_lane_f64(p.s1[k], 0);
      ch1[0] = vgetq_lane_f64(p.s1[k], 1);
      ch0[1] = vgetq_lane_f64(p.s2[k], 0);
      ch1[1] = vgetq_lane_f64(p.s2[k], 1);
    }
  }

  // One step: band 0 takes `in` (frame t of both channels), every other band
  // the previous step's output of the band below. Vectors run from the top
  // down so each still reads the previous step's output of the one below it.
  template <bool kMasked>
  static __attribute__((always_inline)) void step(Pipeline& p, const double* frame,
                                                  const Masks& active) {
    const float64x2_t first = vld1q_f64(frame);
#pragma GCC unroll 10
    for (int v = kVectors - 1; v >= 0; --v) {
      const float64x2_t x = v > 0 ? p.y[v - 1] : first;
      const float64x2_t y = vaddq_f64(vmulq_f64(p.b0[v], x), p.s1[v]);
      const float64x2_t s1 =
          vaddq_f64(vsubq_f64(vmulq_f64(p.b1[v], x), vmulq_f64(p.a1[v], y)), p.s2[v]);
      const float64x2_t s2 = vsubq_f64(vmulq_f64(p.b2[v], x), vmulq_f64(p.a2[v], y));
      if constexpr (kMasked) {
        p.s1[v] = vbslq_f64(active.v[v], s1, p.s1[v]);
        p.s2[v] = vbslq_f64(active.v[v], s2, p.s2[v]);
      } else {
        p.s1[v] = s1;
        p.s2[v] = s2;
      }
      p.y[v] = y;
    }
  }

  // Band 9's (channel 0, channel 1).
  static __attribute__((always_inline)) void output(const Pipeline& p, double* frame) {
    vst1q_f64(frame, p.y[kVectors - 1]);
  }

  // Lanes whose band k works on a frame of this block at step t:
  // t - (frames-1) <= k <= t.
  static void activeLanes(Masks& active, std::int64_t t, std::int64_t frames,
                          ChannelMask channelMask) {
    for (int v = 0; v < kVectors; ++v) {
      const bool inside = v > t - frames && v < t + 1;
      active.v[v] = vandq_u64(vdupq_n_u64(inside ? ~0ull : 0ull), channelMask);
    }
  }

  // The gain and narrowing stages work eight or four samples at a time where
  // the buffer is plain stereo.

  // Gain stage for `frames` frames whose gains are already known: applies
  // them, mutes non-finite results and widens them into (channel 0, channel 1)
  // pairs.
  template <int kChannels>
  static void applyGains(const float* samples, const float* gains, std::int64_t frames,
                         std::int64_t stride, double* pairs) {
    std::int64_t i = 0;
    if (kChannels == 2 && stride == 2) {
      for (; i + 4 <= frames; i += 4) {
        const float32x4_t g = vld1q_f32(gains + i);
        // g0 g0 g1 g1 and g2 g2 g3 g3
        const float32x4_t low =
            finiteOrZero4(vmulq_f32(vld1q_f32(samples + 2 * i), vzip1q_f32(g, g)));
        const float32x4_t high =
            finiteOrZero4(vmulq_f32(vld1q_f32(samples + 2 * i + 4), vzip2q_f32(g, g)));
        vst1q_f64(pairs + 2 * i, vcvt_f64_f32(vget_low_f32(low)));
        vst1q_f64(pairs + 2 * i + 2, vcvt_high_f64_f32(low));
        vst1q_f64(pairs + 2 * i + 4, vcvt_f64_f32(vget_low_f32(high)));
        vst1q_f64(pairs + 2 * i + 6, vcvt_high_f64_f32(high));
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
        const float32x4_t x =
            vcvt_high_f32_f64(vcvt_f32_f64(vld1q_f64(pairs + 2 * i)), vld1q_f64(pairs + 2 * i + 2));
        vst1q_f32(samples + 2 * i, finiteOrZero4(x));
      }
    }
    narrowFrom<kChannels>(i, pairs, frames, stride, samples);
  }

  // Groups of eight samples, n at a time, skipped with one comparison when
  // all are within the threshold (the usual case).
  static constexpr int kLimitGroup = 8;
  static constexpr int kLimitBatch = 4;
  // No limiter of its own over whole runs: the driver calls limitGroups.
  static constexpr bool kLimitsRuns = false;
  template <int n>
  static void limitGroups(float* x) {
    float32x4_t most = vabsq_f32(vld1q_f32(x));
#pragma GCC unroll 8
    for (int q = 1; q < 2 * n; ++q) most = vmaxq_f32(most, vabsq_f32(vld1q_f32(x + 4 * q)));
    if (vmaxvq_f32(most) > stages::kLimiterThreshold) limit8s<n>(x);
  }
};

}  // namespace

void processNeon(const KernelBlock& b) noexcept {
  processWith<NeonLanes>(b);
}

}  // namespace audio::dsp
