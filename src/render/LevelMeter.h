#pragma once
// Peak and RMS of a stream of samples, over all channels.

#include <cmath>
#include <cstdint>
#include <string>

namespace render {

class LevelMeter {
 public:
  void add(const float* samples, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
      const double x = samples[i];
      if (!std::isfinite(x)) {
        ++nonFinite_;
        continue;
      }
      peak_ = std::fmax(peak_, std::fabs(x));
      sumOfSquares_ += x * x;
      ++count_;
    }
  }

  double peak() const { return peak_; }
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
