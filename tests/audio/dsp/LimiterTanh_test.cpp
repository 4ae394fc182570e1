// SPDX-License-Identifier: GPL-3.0-or-later
// The limiter's own tanh against the correctly rounded one, and every
// kernel's limiter against the scalar stage, each over every float of the
// range the limiter meets.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "DspTestSupport.h"
#include "audio/dsp/Stages.h"

namespace {

namespace stages = audio::dsp::stages;

std::uint32_t bitsOf(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
float floatOf(std::uint32_t b) {
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Every float in the optimised build (that of the main test run, a few
// seconds). Unoptimised builds, the sanitizers' among them, run about a
// hundred times slower and check every 61st, and so does a cross build whose
// tests run under user-mode emulation (every float takes minutes there).
#if defined(__OPTIMIZE__) && !defined(THRUMMER_TESTS_UNDER_EMULATION)
constexpr std::uint64_t kStep = 1;
#else
constexpr std::uint64_t kStep = 61;
#endif

// Runs body(first, last) over [first, last) split between a few threads.
template <typename Body>
void inParallel(std::uint64_t first, std::uint64_t last, Body body) {
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) {
    const std::uint64_t a = first + (last - first) * i / threads;
    const std::uint64_t b = first + (last - first) * (i + 1) / threads;
    pool.emplace_back([=] { body(a, b); });
  }
  for (std::thread& t : pool) t.join();
}

// The limiter calls tanh with (|x| - T) / R for |x| > T: the smallest such
// argument comes from the float just above T, the largest is +inf (from
// |x| near the float maximum). Every float in between is checked, a superset
// of the arguments that really occur. The reference is the C library's
// 64-bit tanh rounded to float, which is the correctly rounded result except
// where the exact value lies within a 64-bit rounding error of a halfway
// point between floats.
TEST(LimiterTanhTest, IsWithinOneUlpOfTheCorrectlyRoundedTanhAndMonotonicOverTheLimitersRange) {
  const float smallest =
      (std::nextafter(stages::kLimiterThreshold, 2.0f) - stages::kLimiterThreshold) /
      stages::kLimiterRange;
  const std::uint64_t first = bitsOf(smallest);
  const std::uint64_t last = bitsOf(std::numeric_limits<float>::infinity()) + 1;

  std::atomic<std::int64_t> offByOne{0}, worse{0}, decreasing{0};
  std::atomic<std::uint32_t> firstWorse{0};
  inParallel(first, last, [&](std::uint64_t a, std::uint64_t b) {
    std::int64_t ones = 0, bad = 0, down = 0;
    // Each slice also compares its first value with the one before it.
    float previous = stages::limiterTanh(floatOf(static_cast<std::uint32_t>(a - 1)));
    for (std::uint64_t i = a; i < b; i += kStep) {
      const float u = floatOf(static_cast<std::uint32_t>(i));
      const float ours = stages::limiterTanh(u);
      const float reference = static_cast<float>(std::tanh(static_cast<double>(u)));
      const std::int64_t distance = std::int64_t{bitsOf(ours)} - std::int64_t{bitsOf(reference)};
      if (distance == 1 || distance == -1) {
        ++ones;
      } else if (distance != 0) {
        if (bad++ == 0) firstWorse = static_cast<std::uint32_t>(i);
      }
      if (ours < previous) ++down;
      previous = ours;
    }
    offByOne += ones;
    worse += bad;
    decreasing += down;
  });
  EXPECT_EQ(worse, 0) << "first at tanh(" << floatOf(firstWorse) << ")";
  EXPECT_EQ(decreasing, 0);
  // Correctly rounded almost everywhere: a handful of arguments differ by one
  // unit, which the rounding of the 64-bit result to float cannot avoid.
  EXPECT_LT(offByOne, 10000) << "of " << last - first << " arguments";
  std::cout << "[          ] " << (last - first + kStep - 1) / kStep << " arguments, " << offByOne
            << " one unit from the correctly rounded tanh, none further\n";
}

TEST(LimiterTanhTest, MeetsTheLimitersEndsExactly) {
  EXPECT_EQ(stages::limiterTanh(0.0f), 0.0f);
  EXPECT_EQ(stages::limiterTanh(9.99f), 1.0f);
  EXPECT_EQ(stages::limiterTanh(10.0f), 1.0f);
  EXPECT_EQ(stages::limiterTanh(std::numeric_limits<float>::infinity()), 1.0f);
  EXPECT_EQ(stages::limit(2.0f), 1.0f);
  EXPECT_EQ(stages::limit(-std::numeric_limits<float>::max()), -1.0f);
}

// The vector kernels give samples from kSaturatingMagnitude on the saturated
// value without a tanh: it must be exactly where the scalar stage's argument,
// computed at run time, reaches the saturation.
TEST(LimiterTanhTest, TheSaturatingMagnitudeIsWhereTheArgumentReachesTheSaturation) {
  const auto argument = [](float m) {
    volatile float t = stages::kLimiterThreshold;  // computed here, not folded
    return (m - t) / stages::kLimiterRange;
  };
  const float m = stages::kSaturatingMagnitude;
  EXPECT_GE(argument(m), stages::tanh_detail::kSaturation);
  EXPECT_LT(argument(std::nextafter(m, 0.0f)), stages::tanh_detail::kSaturation);
  EXPECT_EQ(stages::limit(m), stages::kLimiterThreshold + stages::kLimiterRange * 1.0f);
}

// Every float above the threshold, and its negative, through each vector
// kernel with only the limiter on (unity gain, settled, so the samples reach
// it as they are), against the scalar stage.
TEST(VectorLimiterTest, LimitsEveryFloatBeyondTheThresholdExactlyAsTheScalarStage) {
  const std::vector<dsptest::NamedKernel> kernels = dsptest::optimisedKernels();
  if (kernels.empty()) GTEST_SKIP() << "this CPU runs only the portable kernel";
  const std::uint64_t first = bitsOf(std::nextafter(stages::kLimiterThreshold, 2.0f));
  const std::uint64_t last = bitsOf(std::numeric_limits<float>::max()) + 1;
  std::vector<std::atomic<std::int64_t>> mismatches(kernels.size());
  std::vector<std::atomic<std::uint32_t>> firstMismatch(kernels.size());
  inParallel(first, last, [&](std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kBlock = 1 << 14;
    std::vector<float> expected(2 * kBlock);
    std::vector<float> samples(2 * kBlock);
    for (std::uint64_t i = a; i < b; i += kBlock * kStep) {
      const std::uint64_t n = std::min(kBlock, (b - i + kStep - 1) / kStep);
      {
        const audio::dsp::DenormalGuard flush;  // as the kernels run
        // Alternating signs, so every vector holds both branches.
        for (std::uint64_t j = 0; j < n; ++j) {
          const float x = floatOf(static_cast<std::uint32_t>(i + j * kStep));
          expected[2 * j] = stages::limit(x);
          expected[2 * j + 1] = stages::limit(-x);
        }
      }
      for (std::size_t k = 0; k < kernels.size(); ++k) {
        for (std::uint64_t j = 0; j < n; ++j) {
          const float x = floatOf(static_cast<std::uint32_t>(i + j * kStep));
          samples[2 * j] = x;
          samples[2 * j + 1] = -x;
        }
        dsptest::KernelRun run;
        run.kernel = kernels[k].kernel;
        run.eqEnabled = false;
        run.process(samples.data(), static_cast<std::int64_t>(n), 2);
        if (std::memcmp(samples.data(), expected.data(), 2 * n * sizeof(float)) == 0) continue;
        for (std::uint64_t j = 0; j < 2 * n; ++j) {
          if (bitsOf(samples[j]) != bitsOf(expected[j]) && mismatches[k]++ == 0) {
            firstMismatch[k] = static_cast<std::uint32_t>(i + j / 2 * kStep);
          }
        }
      }
    }
  });
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    EXPECT_EQ(mismatches[k], 0) << kernels[k].name << ", first at +-" << floatOf(firstMismatch[k]);
  }
}

}  // namespace
