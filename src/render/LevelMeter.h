// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Peak and RMS of a stream of samples, over all channels.
//
// Any thread; one meter is used by one thread at a time. add() runs a
// vectorised pass (AVX2 where the CPU has it) that costs a few instructions
// per sample, so metering a file's input and output stays small beside the
// chain itself.

#include <cmath>
#include <cstdint>
#include <string>

namespace render {

class LevelMeter {
 public:
  // Non-finite samples (NaN, +-inf) are counted and otherwise left out.
  void add(const float* samples, std::int64_t count);

  double peak() const { return peak_; }
  // The squares are exact in double and summed in double (in several lanes,
  // so not in file order): far more precision than the four digits shown.
  double rms() const { return count_ > 0 ? std::sqrt(sumOfSquares_ / double(count_)) : 0.0; }
  // NaN and infinite samples, left out of peak and RMS.
  std::int64_t nonFiniteSamples() const { return nonFinite_; }

 private:
  double peak_ = 0.0;
  double sumOfSquares_ = 0.0;
  std::int64_t count_ = 0;
  std::int64_t nonFinite_ = 0;
};

// "0.5012 (-6.00 dBFS)"; silence reads "-inf dBFS".
std::string describeLevel(double linear);

}  // namespace render
