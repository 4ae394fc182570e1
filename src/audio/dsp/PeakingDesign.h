// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Coefficient design of one peaking band, kept apart from the filtering so it
// can be tested and reused on its own. Any thread; pure.

#include <array>

namespace audio::dsp {

// b0, b1, b2, a1, a2, already divided by a0 (the transposed direct form II
// runs y = b0*x + s1; s1 = b1*x - a1*y + s2; s2 = b2*x - a2*y).
using BiquadCoefficients = std::array<double, 5>;

inline constexpr BiquadCoefficients kFlatBand{1.0, 0.0, 0.0, 0.0, 0.0};

// Second-order peaking equaliser with Q = 1.1 (alpha = sin w0 / 2.2), from the
// Audio EQ Cookbook:
//   A = 10^(gainDB/40), w0 = (f0 * 2pi) / fs, a0 = 1 + alpha/A,
//   b0 = (1 + alpha*A)/a0, b1 = a1 = -2 cos w0 / a0, b2 = (1 - alpha*A)/a0,
//   a2 = (1 - alpha/A)/a0.
// The operations run in exactly this order so that the coefficients, and with
// them every filtered sample, are reproducible on any build.
//
// Limits. The formula only describes a peak for 0 < f0 < fs/2: at f0 = fs/2
// sin w0 is 0 and the band degenerates, above it w0 folds back and the peak
// would land on an alias at fs - f0. Such a band (including any band when the
// rate is not a positive number) is flat instead: kFlatBand, which passes the
// signal bit for bit. A gain that is not finite, or so large that a
// coefficient overflows, also gives a flat band rather than a filter that
// would fill the memories with inf/NaN.
BiquadCoefficients designPeaking(double centreFrequencyInHz, double gainDB,
                                 double sampleRateInHz) noexcept;

}  // namespace audio::dsp
