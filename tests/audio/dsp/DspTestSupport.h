// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared helpers of the DSP tests: deterministic signals, coefficient sets and
// a small harness that runs one kernel on its own memories.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <span>
#include <vector>

#include "audio/DSPChain.h"
#include "audio/dsp/ChainKernel.h"
#include "audio/dsp/DenormalGuard.h"
#include "audio/dsp/PeakingDesign.h"

namespace dsptest {

using audio::DSPChain;

inline constexpr std::array<double, 10> kRockGainsDB{5, 4, 3, 1, -1, -1, 1, 3, 4, 4};
// Large, alternating gains: every band visibly shapes the signal.
inline constexpr std::array<double, 10> kZigZagGainsDB{12, -12, 12, -12, 12, -12, 12, -12, 12, -12};
inline constexpr std::array<double, 10> kZagZigGainsDB{-12, 12, -12, 12, -12, 12, -12, 12, -12, 12};

inline DSPChain::Coefficients designSet(std::span<const double> gainsDB, double sampleRateInHz) {
  DSPChain::Coefficients c{};
  for (int k = 0; k < 10; ++k) {
    const auto band =
        audio::dsp::designPeaking(DSPChain::bandFrequencies[k], gainsDB[k], sampleRateInHz);
    std::copy(band.begin(), band.end(), c.begin() + k * 5);
  }
  return c;
}

// Uniform noise in [-amplitude, amplitude], the same for every run.
inline std::vector<float> noise(std::size_t count, float amplitude, std::uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-amplitude, amplitude);
  std::vector<float> v(count);
  for (auto& x : v) x = u(rng);
  return v;
}

struct NamedKernel {
  const char* name;
  audio::dsp::Kernel kernel;
};
inline void PrintTo(const NamedKernel& k, std::ostream* os) {
  *os << k.name;
}

// The vector kernels this CPU runs.
inline std::vector<NamedKernel> optimisedKernels() {
  std::vector<NamedKernel> kernels;
  if (auto k = audio::dsp::avx2KernelIfSupported()) kernels.push_back({"avx2", k});
  if (auto k = audio::dsp::avx512KernelIfSupported()) kernels.push_back({"avx512", k});
  if (auto k = audio::dsp::neonKernelIfSupported()) kernels.push_back({"neon", k});
  return kernels;
}
// Every kernel this CPU runs, the portable one first.
inline std::vector<NamedKernel> availableKernels() {
  std::vector<NamedKernel> kernels{{"portable", &audio::dsp::processPortable}};
  for (const NamedKernel& k : optimisedKernels()) kernels.push_back(k);
  return kernels;
}

template <typename T, std::size_t N>
bool sameBits(const std::array<T, N>& a, const std::array<T, N>& b) {
  return std::memcmp(a.data(), b.data(), sizeof(T) * N) == 0;
}
inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// One kernel with its own coefficients, memories and gain, called the way
// DSPChain calls it (flush-to-zero set for the duration).
struct KernelRun {
  audio::dsp::Kernel kernel = &audio::dsp::processPortable;
  DSPChain::Coefficients coefficients = designSet(kRockGainsDB, 48000.0);
  // Canaries on both sides of the memories show a kernel writing past them.
  static constexpr double kStateCanary = -9876.5;
  std::array<double, 4> canaryBefore{kStateCanary, kStateCanary, kStateCanary, kStateCanary};
  DSPChain::FilterState state{};
  std::array<double, 4> canaryAfter{kStateCanary, kStateCanary, kStateCanary, kStateCanary};
  float gain = 1.0f;
  float targetGain = 1.0f;
  bool eqEnabled = true;
  bool limiterEnabled = true;
  // The last block's output peaks as the kernel reported them.
  std::array<float, 2> peaks{-1.0f, -1.0f};

  void process(float* samples, std::int64_t frames, std::int64_t stride) {
    if (frames <= 0) return;
    const audio::dsp::KernelBlock block{
        samples,      frames,    stride,         stride > 2 ? 2 : static_cast<int>(stride),
        targetGain,   eqEnabled, limiterEnabled, coefficients.data(),
        state.data(), &gain,     peaks.data()};
    const audio::dsp::DenormalGuard flush;
    kernel(block);
  }

  bool canariesIntact() const {
    for (double c : canaryBefore)
      if (c != kStateCanary) return false;
    for (double c : canaryAfter)
      if (c != kStateCanary) return false;
    return true;
  }
};

}  // namespace dsptest
