// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The output level the panel's meter shows: the peak of each output channel
// and whether the limiter worked, since the panel last looked.
//
// The audio thread publishes once per block, after the chain: the two peaks
// the chain took in the pass that wrote the block (or one pass over the
// block, for a caller without them), then relaxed atomic stores (no lock, no
// allocation, no system call). The panel takes the figures at its frame rate
// while it is visible, which also resets them; nobody reads them otherwise.
// The ballistics (fast attack, slow release, the limiter marker's hold) are
// the panel's business, so the audio thread keeps nothing but the maxima.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace audio {

class OutputMeter {
 public:
  struct Reading {
    float peak[2] = {0.0f, 0.0f};  // linear, per channel; a mono block fills both
    bool limiting = false;         // a sample was above the limiter's threshold
  };

  // Audio thread. Interleaved block after the chain; `limiting` says whether
  // the limiter was on, so that a sample above `threshold` was bent by it.
  void publish(const float* samples, std::int64_t frames, std::int64_t channels, bool limiting,
               float threshold) noexcept {
    if (!samples || frames <= 0 || channels <= 0) return;
    float block[2] = {0.0f, 0.0f};
    const std::int64_t used = std::min<std::int64_t>(channels, 2);
    for (std::int64_t f = 0; f < frames; ++f)
      for (std::int64_t c = 0; c < used; ++c)
        block[c] = std::max(block[c], std::fabs(samples[f * channels + c]));  // NaN: skipped
    publishPeaks(block, used, limiting, threshold);
  }

  // Audio thread. The same from a block's peaks already taken (the chain's
  // own, see DSPChain::process): `peaks[c]` for the first min(channels, 2).
  void publishPeaks(const float* peaks, std::int64_t channels, bool limiting,
                    float threshold) noexcept {
    if (channels <= 0) return;
    const float block[2] = {peaks[0], channels >= 2 ? peaks[1] : peaks[0]};
    // The reader's exchange may slip between load and store; then one block's
    // peak shows twice, which a meter cannot tell.
    for (int c = 0; c < 2; ++c) {
      if (block[c] > peak_[c].load(std::memory_order_relaxed))
        peak_[c].store(block[c], std::memory_order_relaxed);
    }
    if (limiting && std::max(block[0], block[1]) > threshold)
      limiting_.store(true, std::memory_order_relaxed);
  }

  // Any thread (the panel's): the maxima since the previous take, then zero.
  Reading take() noexcept {
    Reading reading;
    for (int c = 0; c < 2; ++c)
      reading.peak[c] = peak_[c].exchange(0.0f, std::memory_order_relaxed);
    reading.limiting = limiting_.exchange(false, std::memory_order_relaxed);
    return reading;
  }

 private:
  std::atomic<float> peak_[2] = {0.0f, 0.0f};
  std::atomic<bool> limiting_{false};
};

}  // namespace audio
