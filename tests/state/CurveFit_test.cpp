// SPDX-License-Identifier: GPL-3.0-or-later
// Correction curves fitted to the ten bands: recovery of known gains through
// the real filters, the two smooth fixture curves, and what malformed
// GraphicEQ text is told.

#include "state/CurveFit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "state/EQPreset.h"

namespace {

using state::BandFit;
using state::CurvePoint;
using Gains = std::vector<double>;

// The summed response of `gains` sampled densely: what a measurement of our
// own equaliser would publish.
std::vector<CurvePoint> curveOf(const Gains& gains, double rate, double level = 0) {
  // The points are spaced evenly in log frequency: i = 0 gives 20 Hz and i = 1199 gives 20 * 1000
  // = 20000 Hz. Dividing by 1199 rather than 1200 makes the last point land on the upper end.
  std::vector<CurvePoint> curve;
  for (int i = 0; i < 1200; ++i) {
    const double f = 20.0 * std::pow(1000.0, i / 1199.0);
    curve.push_back({f, level + state::bandsResponseDB(gains, f, rate)});
  }
  return curve;
}

// Each curve is computed with the same response function and rate that the fit is then given, so
// an exact answer exists and the tolerances can be tight. A rate that differed between curveOf and
// fitBands would bend the top bands and break that.
TEST(CurveFit, RecoversKnownGainsThroughTheRealFilters) {
  struct Case {
    const char* what;
    Gains gains;
    double rate;
    // A constant offset in dB on every point. The fit has to report it as levelDB and not spread
    // it over the band gains.
    double level;
  };
  const Case cases[] = {
      {"Rock at 48 kHz", state::EQPreset::rock.gains, 48000, 0},
      {"Podcast at 44.1 kHz", state::EQPreset::podcast.gains, 44100, 0},
      {"alternating extremes at 96 kHz", {11, -11, 11, -11, 11, -11, 11, -11, 11, -11}, 96000, 0},
      {"uneven, with a level", {-3.5, 2.25, 0, 7.5, -9, 1, 4, -6, 10, -2}, 48000, -4.5},
      {"all at the top", Gains(10, 12.0), 48000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BandFit fit = state::fitBands(curveOf(c.gains, c.rate, c.level), c.rate);
    for (std::size_t band = 0; band < 10; ++band)
      EXPECT_NEAR(fit.gainsDB[band], c.gains[band], 0.1) << band;
    EXPECT_NEAR(fit.levelDB, c.level, 0.1);
    EXPECT_LT(fit.rmsErrorDB, 0.05);
  }
}

TEST(CurveFit, ClampsTheGainsAndFoldsThePeakIntoThePreamp) {
  // A boost the bands cannot reach: band 4 would need +16 dB.
  Gains wanted(10, 0.0);
  // Index 3 is band 4, since the gains count from zero.
  wanted[3] = 16;
  const BandFit fit = state::fitBands(curveOf(wanted, 48000), 48000);
  for (double gain : fit.gainsDB) {
    EXPECT_LE(gain, state::kFitMaxBandGainDB);
    EXPECT_GE(gain, -state::kFitMaxBandGainDB);
  }
  // Compared exactly: a clamped gain has to be the limit itself, not a value close to it.
  EXPECT_EQ(fit.gainsDB[3], state::kFitMaxBandGainDB);
  // The part of the 16 dB that was cut off has to show up as error, in contrast to the recoverable
  // curves above, which stay below 0.05.
  EXPECT_GT(fit.rmsErrorDB, 0.1);
  // The fitted curve with the preamp never rises above 0 dB, and touches it.
  double peak = -100;
  // The sweep runs from 10 Hz to 10 * 2400 = 24000 Hz, half the sample rate, so it also covers
  // peaks outside the 20 Hz to 20 kHz of the curve.
  for (int i = 0; i <= 4000; ++i) {
    const double f = 10.0 * std::pow(2400.0, i / 4000.0);
    peak = std::max(peak, fit.preampDB + state::bandsResponseDB(fit.gainsDB, f, 48000));
  }
  EXPECT_LE(peak, 1e-6);
  // Looser than the upper bound, because the true peak may fall between two sweep points and then
  // reads slightly low.
  EXPECT_NEAR(peak, 0.0, 0.01);
  EXPECT_LT(fit.preampDB, -10);
}

// A file that cannot be opened yields an empty string, which parseGraphicEQ refuses, so the
// caller's assertion fails with the parser's message.
std::string fixture(const char* name) {
  std::ifstream file(std::string(THRUMMER_CURVE_FIXTURES) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(CurveFit, SmoothFixtureCurvesFitWithinOneAndAHalfDecibels) {
  for (const char* name : {"headphone-correction.txt", "gentle-tilt.txt"}) {
    SCOPED_TRACE(name);
    const auto parsed = state::parseGraphicEQ(fixture(name));
    // The std::get in the failure message is evaluated only when the assertion fails, which is
    // when the variant holds the string.
    ASSERT_TRUE(std::holds_alternative<std::vector<CurvePoint>>(parsed))
        << std::get<std::string>(parsed);
    const auto& curve = std::get<std::vector<CurvePoint>>(parsed);
    EXPECT_EQ(curve.size(), 128u);
    // The filter responses depend on the sample rate, so the same curve is a separate fit at each
    // one.
    for (const double rate : {44100.0, 48000.0}) {
      const BandFit fit = state::fitBands(curve, rate);
      EXPECT_LE(fit.rmsErrorDB, 1.5) << rate;
      EXPECT_LE(fit.peakDB, 0.0);
      EXPECT_LE(fit.preampDB, fit.levelDB);
    }
  }
}

TEST(GraphicEQ, ReadsTheTextAndSaysWhereMalformedTextGoesWrong) {
  // One accepted text combines the tolerated variations: a byte order mark, a comment, a blank
  // line, a lower-case keyword, an explicit plus sign, no space after a semicolon, a trailing
  // semicolon and a CRLF ending. The trailing semicolon adds no point, whereas the doubled one in
  // the table below counts as an empty point 2.
  const auto good = state::parseGraphicEQ(
      "\xEF\xBB\xBF# measured\n\ngraphiceq: 20 -1.5; 1000 +2;20000 0.25;\r\n");
  ASSERT_TRUE(std::holds_alternative<std::vector<CurvePoint>>(good)) << std::get<std::string>(good);
  EXPECT_EQ(std::get<std::vector<CurvePoint>>(good),
            (std::vector<CurvePoint>{{20, -1.5}, {1000, 2}, {20000, 0.25}}));

  struct Case {
    const char* text;
    // Only a part of the expected message, matched as a substring. Points and lines are counted
    // from 1 in these texts.
    const char* message;
  };
  const Case cases[] = {
      {"", "no \"GraphicEQ:\" line"},
      {"# only a comment\n", "no \"GraphicEQ:\" line"},
      {"Preamp: -6 dB\nGraphicEQ: 20 0; 30 0", "line 1: expected \"GraphicEQ:"},
      {"GraphicEQ: 20 0; 30 0\nGraphicEQ: 20 0; 30 0", "line 2: only one"},
      {"GraphicEQ: 20 0", "at least two points"},
      {"GraphicEQ:", "at least two points"},
      {"GraphicEQ: 20 0; 30", "point 2 (\"30\"): expected a frequency in Hz and a gain"},
      {"GraphicEQ: 20 0; 30 abc", "point 2 (\"30 abc\"): expected"},
      {"GraphicEQ: 20,0; 30,1", "point 1 (\"20,0\"): expected"},
      {"GraphicEQ: 20 0;; 30 1", "point 2 (\"\"): expected"},
      {"GraphicEQ: 20 0; 30 nan", "point 2"},
      {"GraphicEQ: 0 0; 30 1", "point 1 (\"0 0\"): the frequency must be above 0 Hz"},
      {"GraphicEQ: 20 0; 30 1; 25 2", "point 3 (\"25 2\"): the frequencies must rise"},
      {"GraphicEQ: 20 0; 20 1", "point 2 (\"20 1\"): the frequencies must rise"},
      {"GraphicEQ: 20 0; 30 150", "within +-100 dB"},
  };
  for (const Case& c : cases) {
    const auto parsed = state::parseGraphicEQ(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
    EXPECT_THAT(std::get<std::string>(parsed), ::testing::HasSubstr(c.message)) << c.text;
  }
}

TEST(GraphicEQ, TheCurveIsLinearInLogFrequencyAndHeldBeyondItsEnds) {
  const std::vector<CurvePoint> curve{{100, 0}, {1000, 10}};
  EXPECT_DOUBLE_EQ(state::curveAt(curve, 50), 0);
  // The geometric mean, about 316 Hz, is halfway between 100 and 1000 Hz on a log axis, hence 5
  // dB. Interpolating in plain Hz would give about 2.4 dB.
  EXPECT_NEAR(state::curveAt(curve, std::sqrt(100.0 * 1000.0)), 5, 1e-12);
  EXPECT_DOUBLE_EQ(state::curveAt(curve, 5000), 10);
}

}  // namespace
