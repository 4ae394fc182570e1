// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the panel's level meter moves: it jumps up to a new peak at once, falls
// back exponentially with a time constant of 300 ms, and shows the limiter's
// marker while the limiter has worked within the last 300 ms. The scale runs
// from -60 dBFS (empty) to 0 dBFS (full). Main thread; pure.

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/OutputMeter.h"

namespace ui {

class MeterBallistics {
 public:
  static constexpr double kFloorDB = -60.0;
  static constexpr double kReleaseSeconds = 0.3;
  static constexpr double kLimiterHoldSeconds = 0.3;
  // A frame that comes late (a stalled event loop) counts as this long.
  static constexpr double kLongestFrameSeconds = 1.0;

  // One panel frame: what the meter collected since the previous frame, and
  // the seconds since then.
  void advance(const audio::OutputMeter::Reading& reading, double elapsedSeconds) {
    const double elapsed =
        std::clamp(std::isfinite(elapsedSeconds) ? elapsedSeconds : 0.0, 0.0, kLongestFrameSeconds);
    const double fall = std::exp(-elapsed / kReleaseSeconds);
    for (int c = 0; c < 2; ++c) {
      const double peak = std::isfinite(reading.peak[c]) ? double(reading.peak[c]) : 0.0;
      peak_[c] = std::max(peak, peak_[c] * fall);
      if (peak_[c] < kSilence) peak_[c] = 0.0;
    }
    sinceLimiting_ = reading.limiting ? 0.0 : sinceLimiting_ + elapsed;
  }
  void reset() {
    peak_[0] = peak_[1] = 0.0;
    sinceLimiting_ = std::numeric_limits<double>::infinity();
  }

  // The channel's level in dBFS (-inf when silent).
  double levelDB(int channel) const { return 20.0 * std::log10(peak_[channel]); }
  // Where the bar ends on the scale: 0 at -60 dBFS and below, 1 at 0 dBFS and above.
  double fraction(int channel) const {
    if (peak_[channel] <= 0.0) return 0.0;
    return std::clamp(1.0 - levelDB(channel) / kFloorDB, 0.0, 1.0);
  }
  bool limiterLit() const { return sinceLimiting_ < kLimiterHoldSeconds; }
  // Whether anything still shows, so the panel can stop looking once all is
  // quiet and nothing plays.
  bool active() const { return peak_[0] > 0.0 || peak_[1] > 0.0 || limiterLit(); }

 private:
  // Far below the scale's floor: the bar is empty long before.
  static constexpr double kSilence = 1e-4;  // -80 dBFS
  double peak_[2] = {0.0, 0.0};
  double sinceLimiting_ = std::numeric_limits<double>::infinity();
};

}  // namespace ui
