// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The per-sample stages shared by every kernel. They are `static` on purpose:
// each kernel file gets its own copy compiled with that file's instruction
// set, so the linker can never hand the portable kernel a copy built for AVX2.
// Only builtins are used, for the same reason (an out-of-line std:: helper
// would be one shared COMDAT copy in an unoptimised build).

#include <cstdint>

namespace audio::dsp::stages {

inline constexpr float kSmoothing = 0.002f;
inline constexpr float kLimiterThreshold = 0.9f;
// 1 - T in 32-bit float: 0.100000024, not 0.1.
inline constexpr float kLimiterRange = 1.0f - kLimiterThreshold;

// One frame's step of the gain smoother, in this order of operations.
static inline float smoothGain(float gain, float target) noexcept {
  return (target - gain) * kSmoothing + gain;
}

// A NaN or infinite sample is replaced by silence so it can neither reach the
// output nor settle in the filter memories.
static inline float finiteOrZero(float x) noexcept {
  return __builtin_isfinite(x) ? x : 0.0f;
}

// The limiter's tanh, our own rather than the C library's tanhf: the vector
// kernels compute it many lanes at a time and must give the same bits, which
// only a fixed sequence of IEEE operations, the same in every kernel,
// guarantees. It works in 64-bit and rounds once at the end, which keeps it
// within one unit in the last place of the correctly rounded tanh for every
// argument the limiter passes (tested for every float of that range).
//
// tanh u = (e^2u - 1) / (e^2u + 1), with e^2u - 1 = 2^k (e^r - 1) + (2^k - 1)
// where 2u = k ln 2 + r, |r| <= ln 2 / 2, and e^r - 1 from its Taylor series
// up to r^9 (truncation below 1e-11 relative). Working with e^2u - 1 rather
// than e^2u keeps small arguments free of cancellation.
//
// Defined for u >= 0 and +inf, all the limiter ever passes. From 10 on,
// tanh rounds to 1 in 32-bit float.
namespace tanh_detail {
inline constexpr float kSaturation = 10.0f;
inline constexpr double kTwoOverLn2 = 0x1.71547652b82fep+1;
// ln 2 in two parts; the high part has 32 significant bits, so k * kLn2Hi is
// exact for the k that occur here (0 to 29).
inline constexpr double kLn2Hi = 0x1.62e42fee00000p-1;
inline constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;
// Adding 1.5 * 2^52 rounds to an integer, which then sits in the low bits.
inline constexpr double kRoundingShifter = 0x1.8p52;
// From those low bits to the biased exponent of 2^k (modulo 2^64).
inline constexpr std::uint64_t kExponentOffset = 1023u - 0x4338000000000000u;
// 1/9!, 1/8!, ..., 1/2!, 1, in Horner order.
inline constexpr int kTaylorTerms = 9;
inline constexpr double kTaylor[kTaylorTerms] = {
    0x1.71de3a556c734p-19, 0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-13,
    0x1.6c16c16c16c17p-10, 0x1.1111111111111p-7,  0x1.5555555555555p-5,
    0x1.5555555555555p-3,  0x1.0000000000000p-1,  0x1.0000000000000p+0};
}  // namespace tanh_detail

// The part below the saturation test, shared by the scalar stage and the
// vector kernels: D is double or a vector of doubles, U the unsigned 64-bit
// integer of the same shape. Every lane runs this same sequence of IEEE
// operations, which is what makes the kernels agree bit for bit.
template <typename D, typename U>
static inline __attribute__((always_inline)) D tanhBelowSaturation(D d) noexcept {
  using namespace tanh_detail;
  const D shifted = d * kTwoOverLn2 + kRoundingShifter;
  const D k = shifted - kRoundingShifter;
  const D r = ((d + d) - k * kLn2Hi) - k * kLn2Lo;
  D q = D{} + kTaylor[0];  // broadcast where D is a vector
#pragma GCC unroll 8
  for (int i = 1; i < kTaylorTerms; ++i) q = q * r + kTaylor[i];
  const D expm1R = q * r;
  const D scale = __builtin_bit_cast(D, (__builtin_bit_cast(U, shifted) + kExponentOffset) << 52);
  const D expm1TwoU = scale * expm1R + (scale - 1.0);
  return expm1TwoU / (expm1TwoU + 2.0);
}

static inline float limiterTanh(float u) noexcept {
  if (!(u < tanh_detail::kSaturation)) return 1.0f;
  return static_cast<float>(tanhBelowSaturation<double, std::uint64_t>(u));
}

// The smallest magnitude whose argument (|x| - T) / R, in these float
// operations, reaches the saturation: from there on the limiter gives
// +-(T + R * 1) without a tanh. Both operations are monotonic, so a
// bisection over the floats' bit patterns finds it.
inline constexpr float kSaturatingMagnitude = [] {
  std::uint32_t below = __builtin_bit_cast(std::uint32_t, kLimiterThreshold);
  std::uint32_t at = __builtin_bit_cast(std::uint32_t, 4.0f);
  while (at - below > 1) {
    const std::uint32_t middle = below + (at - below) / 2;
    const float m = __builtin_bit_cast(float, middle);
    if ((m - kLimiterThreshold) / kLimiterRange >= tanh_detail::kSaturation) {
      at = middle;
    } else {
      below = middle;
    }
  }
  return __builtin_bit_cast(float, at);
}();

// Identity on [-T, T], bends smoothly towards +-(T + R) = +-1 beyond it.
static inline float limit(float x) noexcept {
  if (x > kLimiterThreshold) {
    return kLimiterThreshold + kLimiterRange * limiterTanh((x - kLimiterThreshold) / kLimiterRange);
  }
  if (x < -kLimiterThreshold) {
    return -kLimiterThreshold -
           kLimiterRange * limiterTanh((-kLimiterThreshold - x) / kLimiterRange);
  }
  return x;
}

}  // namespace audio::dsp::stages
