// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sample processor: smoothed boost gain, ten-band peaking equaliser, soft
// limiter, in this order for every sample.
//
// Threads: construction, prepare() and setBandGains() run on the main thread;
// process() runs on the audio thread and is real-time safe. The parameters
// (targetGain, eqEnabled, limiterEnabled) are atomics written on the main
// thread at any moment and read once per block by process().
//
// Parameter handoff. The scalars are atomics that process() reads once at the
// start of each block, so a block never sees a change halfway. The 50 filter
// coefficients (5 per band) cannot be written atomically, so they travel as
// whole sets through a triple buffer (dsp/CoefficientHandoff.h): three sets
// allocated with the chain; setBandGains()/prepare() design all ten bands
// into the main thread's set and publish it with one atomic exchange; at the
// start of each block process() takes the newest published set with one
// atomic exchange and filters the whole block with it. Neither side waits or
// locks, and a block never filters with half of one set and half of another.
// A change is in effect from the next block on.
//
// Deliberate protections beyond the plain algorithm:
// - A sample that is NaN or infinite after the gain (bad input, or a gain
//   pushed out of range) becomes 0 before the equaliser, and a non-finite
//   value leaving the equaliser becomes 0 too, so neither reaches the output
//   nor stays in the memories. A target gain that is NaN or infinite leaves
//   the smoothed gain where it is; finite targets beyond +-1e30 are clamped
//   there so the smoother cannot overflow. The smoothed gain therefore stays
//   finite for ever. Should absurd band gains still overflow a memory, that
//   channel's memories restart from zero at the end of the block.
// - process() runs with flush-to-zero/denormals-are-zero set
//   (dsp/DenormalGuard.h), so the silence after a signal costs no more than
//   the signal. Subnormal samples and memories count as zero.
// - A band whose centre is at or above half the sample rate, or whose gain is
//   not finite, is flat (dsp/PeakingDesign.h).
//
// The inner loop is a kernel chosen at construction from the CPU's features
// (dsp/ChainKernel.h): a vectorised one where AVX2 or AVX-512 exists and on
// every AArch64 CPU (NEON), else the portable one. They produce
// bit-identical output and memories.

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "audio/OutputMeter.h"
#include "audio/dsp/ChainKernel.h"
#include "audio/dsp/CoefficientHandoff.h"

namespace audio {

class DSPChain {
 public:
  static constexpr int kBandCount = 10;
  // Band centre frequencies in Hz, band 0 (lowest) first.
  static constexpr std::array<double, kBandCount> bandFrequencies{31,   62,   125,  250,  500,
                                                                  1000, 2000, 4000, 8000, 16000};
  using Coefficients = std::array<double, dsp::kCoefficientCount>;  // b0 b1 b2 a1 a2 per band
  using FilterState = std::array<double, dsp::kStateCount>;         // [c*20 + k*2 + m]

  // Main thread. 48000 Hz, every band at 0 dB, gain 1.0, equaliser off,
  // limiter on.
  DSPChain();

  // Linear gain the smoother moves towards (boost percent / 100).
  std::atomic<float> targetGain{1.0f};
  std::atomic<bool> eqEnabled{false};
  std::atomic<bool> limiterEnabled{true};
  // The output level for the panel's meter. The render context publishes
  // each block's peaks here (DSPChain::process itself does not), so it lives
  // as long as the chain, across runs.
  OutputMeter outputMeter;

  // Audio thread, real-time safe. Interleaved samples, `channels` per frame;
  // at most the first two channels of each frame are processed. Where
  // `peaks` is not null it receives the largest output magnitude of channel 0
  // and 1 (0 for a channel not processed), taken in the pass that writes the
  // output, for the meter.
  void process(float* samples, std::int64_t frames, std::int64_t channels,
               float* peaks = nullptr) noexcept;

  // Audio thread, real-time safe. After a gap in the stream (the graph slept
  // with the memories full of a signal that was cut off): the chain is where
  // processing the silence of the gap would have left it, memories clear and
  // the gain at its target, so the next block starts without the old ring-out
  // and without a glide.
  void resumeAfterGap() noexcept;

  // Main thread. The first min(10, size) gains (dB) replace the current ones;
  // every band is redesigned. Filter memories are untouched.
  void setBandGains(std::span<const double> gainsDB);

  // Main thread, only while no IO callback runs. A positive new rate
  // redesigns every band; the filter memories are always cleared.
  void prepare(double sampleRateInHz);

  // Introspection for tests, reports and benchmarks.
  // Main thread:
  double sampleRateInHz() const { return sampleRate_; }
  const std::array<double, kBandCount>& bandGainsDB() const { return bandGainsDB_; }
  // The newest designed set, as process() will use it from its next block.
  const Coefficients& coefficients() const { return designed_; }
  // The thread that runs process(), or any thread while process() cannot run:
  float currentGain() const { return currentGain_; }
  const FilterState& filterState() const { return state_; }
  // Any thread: the kernel chosen for this CPU ("portable", "avx2", "avx512",
  // "neon").
  const char* kernelName() const { return dsp::kernelName(kernel_); }

 private:
  void recomputeBand(int index);
  // The target gain as the smoother may use it: a non-finite one leaves the
  // gain where it is, a huge one is clamped.
  float safeTarget() const noexcept;
  void publishCoefficients();

  // Main thread.
  double sampleRate_ = 48000.0;
  std::array<double, kBandCount> bandGainsDB_{};
  Coefficients designed_{};
  // Main thread writes, audio thread reads.
  dsp::TripleBuffer<Coefficients> handoff_;
  // Audio thread (and prepare(), which never overlaps it).
  float currentGain_ = 1.0f;
  alignas(64) FilterState state_{};
  const dsp::Kernel kernel_;
};

}  // namespace audio
