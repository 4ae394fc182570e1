// SPDX-License-Identifier: GPL-3.0-or-later
// The level meter's vector passes against a plain sample-by-sample
// reference, over lengths that end inside and outside the vector steps and
// with the awkward values (NaN, infinities, subnormals, -0) placed both in
// the vectorised body and in the tail.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "render/LevelMeter.h"
#include "render/LevelPasses.h"

namespace {

using render::levels::Partial;
using render::levels::Pass;

// Checks the level passes and the LevelMeter class against a plain loop that sums in double
// precision. samplesWithSpecials() builds repeatable input from a seed, and reference() derives
// the expected peak, sum of squares and finite count from it. One test calls the passes directly
// on whole buffers, the other feeds a single meter in many uneven pieces. Non-finite samples add
// nothing to the peak or the sum and are left out of the finite count.
struct Reference {
  double peak = 0.0;
  double sumOfSquares = 0.0;
  std::int64_t finite = 0;
};

Reference reference(const std::vector<float>& samples) {
  Reference r;
  for (float x : samples) {
    if (!std::isfinite(x)) continue;
    // Widening a float to double is exact, so peaks can be compared for equality. The square of
    // the largest float, about 1.2e77, is also still finite in double.
    r.peak = std::max(r.peak, double(std::fabs(x)));
    r.sumOfSquares += double(x) * double(x);
    ++r.finite;
  }
  return r;
}

std::vector<float> samplesWithSpecials(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> samples(count);
  for (float& x : samples) x = uniform(rng);
  const float specials[] = {
      std::numeric_limits<float>::quiet_NaN(),  -std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::infinity(),   -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::denorm_min(), -0.0f,
      -std::numeric_limits<float>::max()};
  // Spread over the body and into the last few samples (the scalar tail).
  for (std::size_t k = 0; k < std::size(specials) && count > 0; ++k) {
    // With 100 samples the specials land at 33, 40, 47 and so on up to 75. In short buffers they
    // overwrite each other: with 7 samples all of them hit index 2 and only the last, the largest
    // negative float, remains.
    samples[(k * 7 + count / 3) % count] = specials[k];
  }
  if (count > 2) samples[count - 1] = std::numeric_limits<float>::quiet_NaN();
  return samples;
}

TEST(LevelMeter, EveryPassAgreesWithTheSampleBySampleReference) {
  struct Named {
    const char* name;
    Pass pass;
  };
  const Named passes[] = {{"scalar", &render::levels::measureScalar},
                          {"sse2", render::levels::sse2PassIfSupported()},
                          {"avx2", render::levels::avx2PassIfSupported()},
                          {"best", render::levels::bestPass()}};
  const std::size_t lengths[] = {0, 1, 3, 7, 8, 15, 16, 17, 31, 33, 100, 1027, 4096};
  for (const Named& p : passes) {
    if (p.pass == nullptr) continue;  // not on this CPU
    for (std::size_t length : lengths) {
      for (bool specials : {false, true}) {
        SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(length) + " samples" +
                     (specials ? ", with specials" : ""));
        std::vector<float> samples = samplesWithSpecials(length, unsigned(length) + 1);
        if (!specials) {
          // Keeps the values between 0 and 1. With the largest float present its square swamps the
          // sum, so this plain variant is the one where a wrong small sample shows in the sum of
          // squares.
          for (float& x : samples) x = std::isfinite(x) ? std::fmin(std::fabs(x), 1.0f) : 0.5f;
        }
        const Reference expected = reference(samples);
        const Partial got = p.pass(samples.data(), std::int64_t(samples.size()));
        EXPECT_EQ(double(got.peak), expected.peak);
        EXPECT_EQ(got.finite, expected.finite);
        // Only the order of the additions differs.
        EXPECT_NEAR(got.sumOfSquares, expected.sumOfSquares, 1e-12 * expected.sumOfSquares);
      }
    }
  }
}

TEST(LevelMeter, SumsOverManyCallsLikeOneAndReportsNonFiniteSamples) {
  const std::vector<float> samples = samplesWithSpecials(10000, 7);
  const Reference expected = reference(samples);
  render::LevelMeter meter;
  EXPECT_EQ(meter.peak(), 0.0);
  EXPECT_EQ(meter.rms(), 0.0);
  for (std::size_t done = 0; done < samples.size();) {
    // Piece sizes run 1, 2, 4, 8 up to 512, then 411 and on unevenly. The added 1 keeps a piece
    // from being empty, which would loop forever.
    const std::size_t n = std::min<std::size_t>(samples.size() - done, 1 + done % 613);
    meter.add(samples.data() + done, std::int64_t(n));
    done += n;
  }
  EXPECT_EQ(meter.peak(), expected.peak);
  // Five here: four specials from index 3333 on, plus the NaN in the last sample. The RMS below
  // therefore divides by 9995, not 10000.
  EXPECT_EQ(meter.nonFiniteSamples(), std::int64_t(samples.size()) - expected.finite);
  EXPECT_DOUBLE_EQ(meter.rms(), std::sqrt(expected.sumOfSquares / double(expected.finite)));
}

}  // namespace
