// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/dsp/ChainKernel.h"
#include "audio/dsp/Stages.h"

namespace audio::dsp {

namespace {

// Ten peaking biquads in series, transposed direct form II, 64-bit.
inline double runBands(double x, const double* c, double* s) noexcept {
  for (int k = 0; k < kBands; ++k, c += kCoefficientsPerBand, s += 2) {
    const double y = c[0] * x + s[0];
    // Reads s[1] before the next line overwrites it, so the two updates cannot be swapped.
    // Regrouping the sums would change the rounding and break the exact match with the vector
    // kernels.
    s[0] = c[1] * x - c[3] * y + s[1];
    s[1] = c[2] * x - c[4] * y;
    x = y;
  }
  return x;
}

}  // namespace

void processPortable(const KernelBlock& b) noexcept {
  float g = *b.gain;
  float peaks[2] = {0.0f, 0.0f};
  float* frame = b.samples;
  for (std::int64_t f = 0; f < b.frames; ++f, frame += b.stride) {
    // Stepped once per frame, outside the channel loop, so both channels get the same gain.
    g = stages::smoothGain(g, b.targetGain);
    for (int c = 0; c < b.channels; ++c) {
      float x = stages::finiteOrZero(frame[c] * g);
      if (b.eqEnabled) {
        // Each channel keeps two memories per band, so with ten bands channel 1 starts at b.state
        // + 20.
        x = stages::finiteOrZero(
            static_cast<float>(runBands(x, b.coefficients, b.state + c * kBands * 2)));
      }
      if (b.limiterEnabled) x = stages::limit(x);
      frame[c] = x;
      const float magnitude = __builtin_fabsf(x);
      if (magnitude > peaks[c]) peaks[c] = magnitude;
    }
  }
  *b.gain = g;
  if (b.peaks != nullptr) {
    // These cover this block alone, measured after the limiter; in mono the second stays 0.
    b.peaks[0] = peaks[0];
    b.peaks[1] = peaks[1];
  }
}

}  // namespace audio::dsp
