// SPDX-License-Identifier: GPL-3.0-or-later
// The equaliser's measured magnitude response against the analytic response
// of the ten peaking filters in series.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "DspTestSupport.h"

namespace {

using audio::DSPChain;
using Complex = std::complex<long double>;

// |H(e^jw)| of the cookbook peaking filter with Q = 1.1, from its defining
// parameters rather than from the chain's coefficients. Bands at or above
// half the rate are flat in this chain.
long double analyticMagnitude(const std::array<double, 10>& gainsDB, double rate, double f) {
  const long double pi = std::numbers::pi_v<long double>;
  const Complex z1 = std::polar(1.0L, -2 * pi * f / rate);
  const Complex z2 = z1 * z1;
  Complex h = 1;
  for (int k = 0; k < 10; ++k) {
    const long double f0 = DSPChain::bandFrequencies[k];
    if (f0 >= rate / 2) continue;
    const long double a = std::pow(10.0L, gainsDB[k] / 40.0L);
    const long double w0 = 2 * pi * f0 / rate;
    const long double alpha = std::sin(w0) / (2 * 1.1L);
    const long double c = -2 * std::cos(w0);
    h *= (1 + alpha * a + c * z1 + (1 - alpha * a) * z2) /
         (1 + alpha / a + c * z1 + (1 - alpha / a) * z2);
  }
  return std::abs(h);
}

// One DFT bin over `count` samples of channel `channel`.
long double bin(const std::vector<float>& interleaved, int channel, std::size_t first,
                std::size_t count, double f, double rate) {
  const long double pi = std::numbers::pi_v<long double>;
  Complex sum = 0;
  for (std::size_t n = 0; n < count; ++n) {
    sum += static_cast<long double>(interleaved[2 * (first + n) + channel]) *
           std::polar(1.0L, -2 * pi * f * n / rate);
  }
  return std::abs(sum);
}

// Feeds a steady sine through the chain (unity gain, limiter off), lets the
// filters settle for a quarter of a second and measures one second, an
// integer number of cycles for integer frequencies.
double measuredGainDB(const std::array<double, 10>& gainsDB, double rate, double f) {
  DSPChain chain;
  chain.prepare(rate);
  chain.setBandGains(gainsDB);
  chain.eqEnabled = true;
  chain.limiterEnabled = false;

  const std::size_t settle = static_cast<std::size_t>(rate / 4);
  const std::size_t measure = static_cast<std::size_t>(rate);
  const std::size_t frames = settle + measure;
  std::vector<float> samples(2 * frames);
  for (std::size_t n = 0; n < frames; ++n) {
    const double phase = 2 * std::numbers::pi * f * static_cast<double>(n) / rate;
    samples[2 * n] = static_cast<float>(0.05 * std::sin(phase));
    samples[2 * n + 1] = static_cast<float>(0.03 * std::cos(phase));
  }
  const std::vector<float> input = samples;
  for (std::size_t done = 0; done < frames; done += 512) {
    chain.process(samples.data() + 2 * done, std::min<std::size_t>(512, frames - done), 2);
  }
  const long double left =
      bin(samples, 0, settle, measure, f, rate) / bin(input, 0, settle, measure, f, rate);
  const long double right =
      bin(samples, 1, settle, measure, f, rate) / bin(input, 1, settle, measure, f, rate);
  EXPECT_NEAR(static_cast<double>(20 * std::log10(left)),
              static_cast<double>(20 * std::log10(right)), 1e-3)
      << "the two channels disagree at " << f << " Hz";
  return static_cast<double>(20 * std::log10(left));
}

struct ResponseCase {
  const char* name;
  std::array<double, 10> gainsDB;
  double rate;
  std::vector<double> frequencies;
};

void PrintTo(const ResponseCase& c, std::ostream* os) {
  *os << c.name;
}

class DSPChainResponseTest : public testing::TestWithParam<ResponseCase> {};

TEST_P(DSPChainResponseTest, MeasuredMagnitudeMatchesTheAnalyticPeakingResponseWithinAHundredthDB) {
  const ResponseCase& c = GetParam();
  for (double f : c.frequencies) {
    const double expected =
        static_cast<double>(20 * std::log10(analyticMagnitude(c.gainsDB, c.rate, f)));
    EXPECT_NEAR(measuredGainDB(c.gainsDB, c.rate, f), expected, 0.01) << f << " Hz";
  }
}

// Every centre, and the geometric middle between neighbouring centres
// (rounded to whole hertz so the measurement window holds whole cycles).
const std::vector<double> kCentresAndBetween{20,   31,   44,   62,   88,    125,   177,
                                             250,  354,  500,  707,  1000,  1414,  2000,
                                             2828, 4000, 5657, 8000, 11314, 16000, 19000};

INSTANTIATE_TEST_SUITE_P(
    Presets, DSPChainResponseTest,
    testing::Values(
        ResponseCase{"ZigZag12dBAt48kHz", dsptest::kZigZagGainsDB, 48000.0, kCentresAndBetween},
        ResponseCase{"RockAt44k1Hz",
                     dsptest::kRockGainsDB,
                     44100.0,
                     {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000, 707, 11314}},
        // 16 kHz lies above half of 22050 Hz: that band stays flat.
        ResponseCase{"TopBandAboveHalfTheRateIsFlat",
                     dsptest::kZigZagGainsDB,
                     22050.0,
                     {62, 1000, 4000, 8000, 9000, 10000}}),
    [](const testing::TestParamInfo<ResponseCase>& info) { return info.param.name; });

}  // namespace
