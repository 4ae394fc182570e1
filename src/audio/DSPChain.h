#pragma once
// The sample processor: smoothed boost gain, ten-band peaking equaliser, soft
// limiter, in this order for every sample.
//
// Threads: construction, prepare() and setBandGains() run on the main thread;
// process() runs on the audio thread and is real-time safe. The parameters
// (targetGain, eqEnabled, limiterEnabled) are atomics written on the main
// thread at any moment and read once per block by process().
//
// (Lead's interface sketch: the public members below are relied on by the
// render context, the engine and the application state. Private members and
// the coefficient handoff are the implementation's.)

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

namespace audio {

class DSPChain {
 public:
  static constexpr int kBandCount = 10;
  // Band centre frequencies in Hz, band 0 (lowest) first.
  static constexpr std::array<double, kBandCount> bandFrequencies{31,   62,   125,  250,  500,
                                                                  1000, 2000, 4000, 8000, 16000};

  DSPChain();

  // Linear gain the smoother moves towards (boost percent / 100).
  std::atomic<float> targetGain{1.0f};
  std::atomic<bool> eqEnabled{false};
  std::atomic<bool> limiterEnabled{true};

  // Audio thread, real-time safe. Interleaved samples, `channels` per frame;
  // at most the first two channels of each frame are processed.
  void process(float* samples, std::int64_t frames, std::int64_t channels) noexcept;

  // Main thread. The first min(10, size) gains (dB) replace the current ones;
  // every band is redesigned. Filter memories are untouched.
  void setBandGains(std::span<const double> gainsDB);

  // Main thread, only while no IO callback runs. A positive new rate
  // redesigns every band; the filter memories are always cleared.
  void prepare(double sampleRateInHz);
};

}  // namespace audio
