// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The inner loop of LevelMeter::add, in implementations that give the same
// peak and count and sums equal up to the order of the additions. The meter
// picks one from the CPU's features; tests call each directly to compare
// them. Any thread.

#include <cstdint>

namespace render::levels {

struct Partial {
  float peak = 0.0f;          // largest finite magnitude
  double sumOfSquares = 0.0;  // over the finite samples
  std::int64_t finite = 0;    // finite samples seen
};

// Counts are kept in 32-bit lanes: callers pass at most this many samples.
inline constexpr std::int64_t kMaxSamplesPerPass = std::int64_t(1) << 30;

using Pass = Partial (*)(const float* samples, std::int64_t count);

// Plain C++, sample by sample: the reference, and the pass on other CPUs.
Partial measureScalar(const float* samples, std::int64_t count);

// The vector passes, nullptr where this CPU cannot run them.
Pass sse2PassIfSupported();
Pass avx2PassIfSupported();

// The fastest pass this CPU runs.
Pass bestPass();

}  // namespace render::levels
