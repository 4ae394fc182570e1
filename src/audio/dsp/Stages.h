#pragma once
// The per-sample stages shared by every kernel. They are `static` on purpose:
// each kernel file gets its own copy compiled with that file's instruction
// set, so the linker can never hand the portable kernel a copy built for AVX2.
// Only builtins are used, for the same reason (an out-of-line std:: helper
// would be one shared COMDAT copy in an unoptimised build).

#include <math.h>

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

// Identity on [-T, T], bends smoothly towards +-(T + R) = +-1 beyond it.
static inline float limit(float x) noexcept {
  if (x > kLimiterThreshold) {
    return kLimiterThreshold + kLimiterRange * tanhf((x - kLimiterThreshold) / kLimiterRange);
  }
  if (x < -kLimiterThreshold) {
    return -kLimiterThreshold - kLimiterRange * tanhf((-kLimiterThreshold - x) / kLimiterRange);
  }
  return x;
}

}  // namespace audio::dsp::stages
