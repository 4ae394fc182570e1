// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/dsp/PeakingDesign.h"

#include <cmath>

namespace audio::dsp {

// Turns centre frequency, gain and sample rate into five normalised coefficients, falling back to
// kFlatBand both before and after the arithmetic.
BiquadCoefficients designPeaking(double centreFrequencyInHz, double gainDB,
                                 double sampleRateInHz) noexcept {
  // Written as "not (inside)" so that NaN arguments also take the flat branch.
  if (!(sampleRateInHz > 0.0) || !(centreFrequencyInHz > 0.0) ||
      !(centreFrequencyInHz < sampleRateInHz / 2.0) || !std::isfinite(gainDB)) {
    return kFlatBand;
  }
  // The peak's gain is a * a: 40 dB gives a = 10 and 100 at the centre, while 0 dB gives a = 1 and
  // cancels the filter out.
  const double a = std::pow(10.0, gainDB / 40.0);
  const double w0 = (centreFrequencyInHz * 6.283185307179586) / sampleRateInHz;
  const double sinW0 = std::sin(w0);
  const double cosW0 = std::cos(w0);
  const double alpha = sinW0 / 2.2;
  const double a0 = 1.0 + alpha / a;
  const BiquadCoefficients c{(1.0 + alpha * a) / a0, (-2.0 * cosW0) / a0, (1.0 - alpha * a) / a0,
                             (-2.0 * cosW0) / a0, (1.0 - alpha / a) / a0};
  // A finite gain can still overflow: 20000 dB makes a infinite, and b0 with it.
  for (double v : c) {
    if (!std::isfinite(v)) return kFlatBand;
  }
  return c;
}

}  // namespace audio::dsp
