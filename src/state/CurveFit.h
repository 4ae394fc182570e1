// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Headphone corrections fitted to the ten bands. A correction curve in the
// widely published text form "GraphicEQ: f1 g1; f2 g2; …" (frequency in Hz,
// gain in dB) is fitted by least squares through the real filters: the
// summed dB response of the ten Q 1.1 peaking bands at the given sample rate,
// plus one broadband level, against the curve over 20 Hz–20 kHz. The band
// gains stay within ±12 dB. The broadband level, lowered as far as needed so
// the fitted curve never rises above 0 dB, is the preamp to fold into the
// boost. Pure standard C++; any thread.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace state {

struct CurvePoint {
  double frequencyHz;
  double gainDB;
  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

inline constexpr double kFitMaxBandGainDB = 12.0;
inline constexpr double kFitLowestHz = 20.0;
inline constexpr double kFitHighestHz = 20000.0;

// Reads the GraphicEQ text. Blank lines and lines starting with '#' may
// surround the one "GraphicEQ:" line. Gives the points (frequencies rising,
// each above 0 Hz; gains finite, within ±100 dB; at least two points) or a
// one-line error that says where the text went wrong.
std::variant<std::vector<CurvePoint>, std::string> parseGraphicEQ(std::string_view text);

// The curve at `frequencyHz`: linear in log frequency between the points,
// the end values beyond them.
double curveAt(std::span<const CurvePoint> curve, double frequencyHz);

// The summed dB response of the ten peaking bands (gains in dB, lowest band
// first) at `frequencyHz`, designed for `sampleRateInHz` exactly as the DSP
// chain designs them.
double bandsResponseDB(std::span<const double> gainsDB, double frequencyHz, double sampleRateInHz);

struct BandFit {
  std::array<double, 10> gainsDB{};
  // The broadband level of the best fit, and the preamp to apply: that level
  // lowered so the fitted curve's peak is at most 0 dB. Both in dB.
  double levelDB = 0;
  double preampDB = 0;
  // Root mean square of (fitted curve - target) in dB over the fit's
  // frequencies (log-spaced, 20 Hz to 20 kHz or just below half the rate).
  double rmsErrorDB = 0;
  // The highest point of the fitted curve with the preamp, in dB (<= 0).
  double peakDB = 0;
};

BandFit fitBands(std::span<const CurvePoint> curve, double sampleRateInHz);

}  // namespace state
