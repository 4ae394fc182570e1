// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/DSPChain.h"

#include <algorithm>
#include <cmath>

#include "audio/dsp/DenormalGuard.h"
#include "audio/dsp/PeakingDesign.h"

namespace audio {

namespace {

// Far beyond any meaningful gain, yet small enough that the smoother's
// (target - gain) can never overflow a float.
constexpr float kMaxTargetMagnitude = 1e30f;

// Band k occupies entries 5k to 5k + 4, so band 2 fills 10 to 14.
DSPChain::Coefficients flatSet() {
  DSPChain::Coefficients c{};
  for (int k = 0; k < DSPChain::kBandCount; ++k) {
    std::copy(dsp::kFlatBand.begin(), dsp::kFlatBand.end(), c.begin() + k * 5);
  }
  return c;
}

}  // namespace

// The flat sets give the handoff valid coefficients from the start; the body then replaces them
// with a design for the default rate and gains.
DSPChain::DSPChain() : handoff_(flatSet()), kernel_(dsp::bestKernel()) {
  for (int k = 0; k < kBandCount; ++k) recomputeBand(k);
  publishCoefficients();
}

// Changes only the main thread's `designed_`; process() sees nothing of it until
// publishCoefficients() runs.
void DSPChain::recomputeBand(int index) {
  const dsp::BiquadCoefficients c =
      dsp::designPeaking(bandFrequencies[index], bandGainsDB_[index], sampleRate_);
  std::copy(c.begin(), c.end(), designed_.begin() + index * dsp::kCoefficientsPerBand);
}

void DSPChain::publishCoefficients() {
  // The whole set is copied even if one band changed, because the back buffer may hold an older
  // set after an exchange.
  handoff_.back() = designed_;
  handoff_.publish();
}

void DSPChain::setBandGains(std::span<const double> gainsDB) {
  // A short span leaves the later bands as they were: three gains replace bands 0 to 2, and bands
  // 3 to 9 keep theirs.
  const std::size_t n = std::min<std::size_t>(gainsDB.size(), kBandCount);
  std::copy_n(gainsDB.begin(), n, bandGainsDB_.begin());
  for (int k = 0; k < kBandCount; ++k) recomputeBand(k);
  publishCoefficients();
}

void DSPChain::prepare(double sampleRateInHz) {
  // NaN fails the first comparison, so it is ignored like zero and negative rates.
  if (sampleRateInHz > 0.0 && sampleRateInHz != sampleRate_) {
    sampleRate_ = sampleRateInHz;
    for (int k = 0; k < kBandCount; ++k) recomputeBand(k);
    publishCoefficients();
  }
  // Runs even at an unchanged rate, so a new run doesn't ring with the last one's signal; the
  // smoothed gain is kept.
  state_.fill(0.0);
}

float DSPChain::safeTarget() const noexcept {
  const float target = targetGain.load(std::memory_order_relaxed);
  // Returning the current gain makes the smoother's distance to its target zero.
  if (!std::isfinite(target)) return currentGain_;
  return std::clamp(target, -kMaxTargetMagnitude, kMaxTargetMagnitude);
}

void DSPChain::resumeAfterGap() noexcept {
  state_.fill(0.0);
  currentGain_ = safeTarget();
}

void DSPChain::process(float* samples, std::int64_t frames, std::int64_t channels,
                       float* peaks) noexcept {
  // Cleared before the early return, so an empty block reports silence instead of stale peaks.
  if (peaks != nullptr) peaks[0] = peaks[1] = 0.0f;
  if (channels <= 0 || frames <= 0 || samples == nullptr) return;

  const float target = safeTarget();
  const bool eq = eqEnabled.load(std::memory_order_relaxed);
  // The reference stays good for the whole block, since only the next acquire() can swap the set.
  const Coefficients& coefficients = handoff_.acquire();

  const dsp::KernelBlock block{samples,
                               frames,
                               channels,
                               static_cast<int>(std::min<std::int64_t>(channels, 2)),
                               target,
                               eq,
                               limiterEnabled.load(std::memory_order_relaxed),
                               coefficients.data(),
                               state_.data(),
                               &currentGain_,
                               peaks};
  {
    const dsp::DenormalGuard flushSubnormals;
    kernel_(block);
  }

  // Inputs are finite and so are the coefficients, but extreme band gains can
  // still overflow a memory. Such a channel starts again from silence rather
  // than producing NaN for the rest of the run.
  if (eq) {
    for (int c = 0; c < block.channels; ++c) {
      // Each channel owns 20 values, two per band, so channel 1 starts at 20 and can be reset
      // without disturbing channel 0.
      double* s = state_.data() + c * dsp::kBands * 2;
      if (!std::all_of(s, s + dsp::kBands * 2, [](double v) { return std::isfinite(v); })) {
        std::fill(s, s + dsp::kBands * 2, 0.0);
      }
    }
  }
}

}  // namespace audio
