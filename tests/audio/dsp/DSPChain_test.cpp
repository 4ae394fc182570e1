// SPDX-License-Identifier: GPL-3.0-or-later
// Behaviour of DSPChain through its public operations.

#include "audio/DSPChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "DspTestSupport.h"

namespace {

using audio::DSPChain;
using dsptest::designSet;
using dsptest::noise;
using dsptest::sameBits;

// Checks DSPChain by exact comparison: samples, coefficients, filter memories and the smoothed
// gain are compared with values worked out in the test, a saved copy, a second chain or a
// KernelRun. A test sets the switches, targetGain and band gains on a fresh chain, calls process,
// which rewrites the buffer in place, and then reads the state back. The limiter starts switched
// on, so tests of other stages turn it off when it would alter their result. Gain and memories
// carry over between process calls, and several tests depend on that. The closing tests call
// designPeaking directly, without a chain.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Runs single samples through a chain with unity gain and only the limiter.
float limited(float x) {
  // A new chain for each call means no gain or filter memory carries over from an earlier sample,
  // so the result depends on x alone.
  DSPChain chain;
  float sample = x;
  chain.process(&sample, 1, 1);
  return sample;
}

TEST(DSPChainTest, ANewChainIsFlatAt48kHzWithUnityGainAndOnlyTheLimiterOn) {
  DSPChain chain;
  EXPECT_EQ(chain.targetGain.load(), 1.0f);
  EXPECT_FALSE(chain.eqEnabled.load());
  EXPECT_TRUE(chain.limiterEnabled.load());
  EXPECT_EQ(chain.currentGain(), 1.0f);
  EXPECT_EQ(chain.sampleRateInHz(), 48000.0);
  for (double g : chain.bandGainsDB()) EXPECT_EQ(g, 0.0);
  EXPECT_TRUE(sameBits(chain.coefficients(), designSet(std::array<double, 10>{}, 48000.0)));
  for (double s : chain.filterState()) EXPECT_EQ(s, 0.0);
}

// Exact table values pin the curve's ends, a sweep checks its shape in between, and a small step
// just past the threshold checks the slope.
TEST(DSPChainTest, LimiterIsTheIdentityUpToThresholdAndBendsTowardsFullScaleBeyond) {
  const float t = 0.9f;
  const float r = 1.0f - t;
  struct Case {
    float in;
    float out;
  };
  // Inputs up to 0.9 in magnitude must come back unchanged. From 2.0 on, the float result is
  // exactly full scale, with the sign kept even for -1e30.
  const Case exact[] = {{0.0f, 0.0f},   {0.5f, 0.5f},   {0.9f, 0.9f},
                        {-0.9f, -0.9f}, {-0.3f, -0.3f}, {2.0f, 1.0f},
                        {-2.0f, -1.0f}, {100.0f, 1.0f}, {-1e30f, -1.0f}};
  for (const Case& c : exact) EXPECT_EQ(limited(c.in), c.out) << "input " << c.in;
  EXPECT_FLOAT_EQ(r, 0.100000024f);
  // EXPECT_FLOAT_EQ allows a difference of 4 units in the last place, and 0.1f is only 3 away from
  // 1.0f - 0.9f. This second check is what tells the two values apart.
  EXPECT_NE(r, 0.1f);

  float previous = t;
  // Starts at the first float above the threshold and grows by about 1 percent a step, roughly 120
  // steps up to 3. Only the first two inputs, about 0.9 and 0.909, take the looser comparison
  // below.
  for (float x = std::nextafter(t, 2.0f); x < 3.0f; x = x * 1.01f + 1e-6f) {
    const float y = limited(x);
    EXPECT_GT(y, t) << x;
    EXPECT_LE(y, 1.0f) << x;
    // Below the input; right at the threshold the slope is 1 and the float
    // result rounds back to the input itself.
    if (x > 0.91f) {
      EXPECT_LT(y, x) << x;
    } else {
      EXPECT_LE(y, x) << x;
    }
    EXPECT_GE(y, previous) << "monotonic at " << x;
    EXPECT_EQ(limited(-x), -y) << "odd symmetry at " << x;
    previous = y;
  }
  // Continuous with slope 1 at the threshold.
  const float d = 1e-4f;
  // An input 0.0001 past the threshold must raise the output by the same amount within 1 percent,
  // so a jump or a kink at the threshold would fail.
  EXPECT_NEAR(limited(t + d) - t, d, d * 1e-2f);
}

TEST(DSPChainTest, WithEverythingOffAndUnityGainSamplesPassUnchanged) {
  DSPChain chain;
  chain.limiterEnabled = false;
  // An amplitude of 4 goes far beyond full scale, so a limiter or clamp still at work would change
  // the samples.
  std::vector<float> samples = noise(2 * 1000, 4.0f);
  const std::vector<float> original = samples;
  chain.process(samples.data(), 1000, 2);
  EXPECT_TRUE(sameBits(samples, original));
}

TEST(DSPChainTest, EqualiserAtZeroDecibelsPassesSamplesUnchanged) {
  DSPChain chain;
  chain.limiterEnabled = false;
  chain.eqEnabled = true;
  std::vector<float> samples = noise(2 * 4096, 1.5f);
  const std::vector<float> original = samples;
  chain.process(samples.data(), 4096, 2);
  // A 0 dB band has b0 = 1, b1 = a1, b2 = a2: each biquad is exactly the
  // identity, so even the 64-bit rounding cancels.
  EXPECT_TRUE(sameBits(samples, original));
}

// The gain moves once per frame, not once per sample: both samples of the first frame use g1 =
// 1.002 and those of the second use g2 = 1.003996.
TEST(DSPChainTest, FirstFrameAlreadyUsesTheGainMovedOneStepTowardsTheTarget) {
  DSPChain chain;
  chain.limiterEnabled = false;
  chain.targetGain = 2.0f;
  std::vector<float> samples{0.25f, -0.25f, 0.25f, -0.25f};
  chain.process(samples.data(), 2, 2);
  // The comparisons below are exact, so this expression has to round as the chain does.
  // Rearranging it algebraically could change the last bit and fail the test.
  const float g1 = (2.0f - 1.0f) * 0.002f + 1.0f;
  const float g2 = (2.0f - g1) * 0.002f + g1;
  EXPECT_EQ(samples[0], 0.25f * g1);
  EXPECT_EQ(samples[1], -0.25f * g1);
  EXPECT_EQ(samples[2], 0.25f * g2);
  EXPECT_EQ(chain.currentGain(), g2);

  // The gain carries over into the next block and approaches the target.
  std::vector<float> more(2 * 2300, 0.0f);
  chain.process(more.data(), 2300, 2);
  // Each frame leaves 0.998 of the distance to the target. After 2 + 2300 frames about 0.998^2302
  // = 0.00997 is left, just inside the tolerance of 0.011.
  EXPECT_NEAR(chain.currentGain(), 2.0f, 0.011f);
  EXPECT_LT(chain.currentGain(), 2.0f);
}

// The warm-up fills the memories, and the later target of 3 differs from the current gain, so
// processing even one frame would show up as a change.
TEST(DSPChainTest, NoFramesOrNoChannelsChangeNothing) {
  DSPChain chain;
  chain.eqEnabled = true;
  chain.setBandGains(dsptest::kRockGainsDB);
  std::vector<float> warmUp = noise(2 * 64, 0.5f);
  chain.process(warmUp.data(), 64, 2);
  const float gain = chain.currentGain();
  const auto state = chain.filterState();

  chain.targetGain = 3.0f;
  std::vector<float> samples = noise(8, 0.5f);
  const std::vector<float> original = samples;
  struct Case {
    std::int64_t frames, channels;
  };
  for (const Case c : {Case{0, 2}, Case{4, 0}, Case{4, -1}, Case{0, 0}}) {
    chain.process(samples.data(), c.frames, c.channels);
    EXPECT_TRUE(sameBits(samples, original)) << c.frames << "x" << c.channels;
    EXPECT_EQ(chain.currentGain(), gain);
    EXPECT_TRUE(sameBits(chain.filterState(), state));
  }
}

// The first 20 memory values belong to the first channel and the last 20 to the second. The stereo
// run comes first so that the second half holds real values, and clearing it by mistake would be
// noticed.
TEST(DSPChainTest, MonoUsesOnlyTheFirstChannelsMemories) {
  DSPChain chain;
  chain.eqEnabled = true;
  chain.setBandGains(dsptest::kZigZagGainsDB);
  std::vector<float> stereo = noise(2 * 300, 0.5f);
  chain.process(stereo.data(), 300, 2);
  const auto before = chain.filterState();

  std::vector<float> mono = noise(300, 0.5f, 7);
  chain.process(mono.data(), 300, 1);
  const auto after = chain.filterState();
  for (int i = 0; i < 20; ++i) EXPECT_NE(after[i], before[i]) << i;
  for (int i = 20; i < 40; ++i) EXPECT_EQ(after[i], before[i]) << i;
}

// The stereo chain gets a packed copy of the first two channels with the same settings. Equal
// output and memories show that the stride only affects addressing, while channels three and four
// must keep their input.
TEST(DSPChainTest, FourChannelsProcessTheFirstTwoAndLeaveTheOthersAlone) {
  DSPChain quad;
  DSPChain stereo;
  for (DSPChain* c : {&quad, &stereo}) {
    c->eqEnabled = true;
    c->targetGain = 2.5f;
    c->setBandGains(dsptest::kRockGainsDB);
  }
  const std::int64_t frames = 777;
  std::vector<float> four = noise(4 * frames, 0.8f);
  std::vector<float> two(2 * frames);
  for (std::int64_t f = 0; f < frames; ++f) {
    two[2 * f] = four[4 * f];
    two[2 * f + 1] = four[4 * f + 1];
  }
  const std::vector<float> original = four;
  quad.process(four.data(), frames, 4);
  stereo.process(two.data(), frames, 2);
  for (std::int64_t f = 0; f < frames; ++f) {
    ASSERT_EQ(four[4 * f], two[2 * f]) << f;
    ASSERT_EQ(four[4 * f + 1], two[2 * f + 1]) << f;
    ASSERT_EQ(four[4 * f + 2], original[4 * f + 2]) << f;
    ASSERT_EQ(four[4 * f + 3], original[4 * f + 3]) << f;
  }
  EXPECT_TRUE(sameBits(quad.filterState(), stereo.filterState()));
}

// All bands start at 9 dB so that untouched ones can be recognised: five values replace bands 0 to
// 4 and leave 9 in the rest, an empty list changes nothing, and values eleven and twelve are
// dropped.
TEST(DSPChainTest, SetBandGainsTakesAtMostTenValuesAndRedesignsEveryBand) {
  struct Case {
    std::vector<double> given;
    std::array<double, 10> expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {{-1, -2, -3, -4, -5}, {-1, -2, -3, -4, -5, 9, 9, 9, 9, 9}},
      {{}, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    DSPChain chain;
    chain.setBandGains(std::vector<double>(10, 9.0));
    // Changing the rate before the second setBandGains shows that the new design uses the current
    // rate rather than the default 48000.
    chain.prepare(44100.0);
    chain.setBandGains(c.given);
    EXPECT_EQ(chain.bandGainsDB(), c.expected) << c.given.size() << " values";
    EXPECT_TRUE(sameBits(chain.coefficients(), designSet(c.expected, 44100.0)))
        << c.given.size() << " values";
  }
}

TEST(DSPChainTest, SetBandGainsLeavesTheMemoriesAlone) {
  DSPChain chain;
  chain.eqEnabled = true;
  chain.setBandGains(dsptest::kRockGainsDB);
  std::vector<float> samples = noise(2 * 100, 0.5f);
  chain.process(samples.data(), 100, 2);
  const auto state = chain.filterState();
  chain.setBandGains(dsptest::kZigZagGainsDB);
  EXPECT_TRUE(sameBits(chain.filterState(), state));
}

// After 100 frames the gain has reached about 1.18, so both a reset to 1 and a jump to the target
// of 2 would be caught. Only the filter memories are cleared by prepare.
TEST(DSPChainTest, PrepareKeepsTheCoefficientsForAnUnusableOrUnchangedRateButClearsMemories) {
  for (double rate : {48000.0, 0.0, -44100.0, std::nan("")}) {
    DSPChain chain;
    chain.eqEnabled = true;
    chain.targetGain = 2.0f;
    chain.setBandGains(dsptest::kRockGainsDB);
    std::vector<float> samples = noise(2 * 100, 0.5f);
    chain.process(samples.data(), 100, 2);
    const auto coefficients = chain.coefficients();
    const float gain = chain.currentGain();

    chain.prepare(rate);
    EXPECT_EQ(chain.sampleRateInHz(), 48000.0) << rate;
    EXPECT_TRUE(sameBits(chain.coefficients(), coefficients)) << rate;
    for (double s : chain.filterState()) EXPECT_EQ(s, 0.0) << rate;
    EXPECT_EQ(chain.currentGain(), gain) << rate;
    EXPECT_EQ(chain.targetGain.load(), 2.0f);
  }
}

TEST(DSPChainTest, PrepareWithANewRateRedesignsEveryBandEvenFlatOnes) {
  DSPChain chain;
  chain.setBandGains(std::vector<double>{6, 0, -6});
  const auto at48k = chain.coefficients();
  chain.prepare(44100.0);
  EXPECT_EQ(chain.sampleRateInHz(), 44100.0);
  const auto at44k = chain.coefficients();
  for (int k = 0; k < 10; ++k) {
    // Index 1 of a band's five coefficients is b1, which depends on the rate through the cosine of
    // the centre frequency. It therefore changes even for the 0 dB bands, where it cancels against
    // a1.
    EXPECT_NE(at44k[k * 5 + 1], at48k[k * 5 + 1]) << "band " << k;
  }
  EXPECT_TRUE(sameBits(at44k, designSet(chain.bandGainsDB(), 44100.0)));
}

TEST(DSPChainTest, PrepareAndProcessAfterItUseTheNewRate) {
  DSPChain chain;
  chain.eqEnabled = true;
  chain.setBandGains(dsptest::kZigZagGainsDB);
  chain.prepare(96000.0);
  std::vector<float> samples = noise(2 * 500, 0.5f);
  std::vector<float> expected = samples;
  chain.process(samples.data(), 500, 2);

  // KernelRun starts with cleared memories, unity gain, and equaliser and limiter on, matching the
  // chain here. Its default is the portable kernel, so the chain's output must agree with that one
  // bit for bit.
  dsptest::KernelRun reference;
  reference.coefficients = designSet(dsptest::kZigZagGainsDB, 96000.0);
  reference.process(expected.data(), 500, 2);
  EXPECT_TRUE(sameBits(samples, expected));
}

// Non-finite samples are muted before the equaliser; the rest of the signal
// is processed exactly as if that sample had been silence.
TEST(DSPChainTest, NonFiniteSamplesBecomeSilenceAndNeverReachOutputOrMemories) {
  for (float bad : {kNaN, kInf, -kInf}) {
    for (bool eq : {false, true}) {
      for (bool limiter : {false, true}) {
        DSPChain chain;
        DSPChain reference;
        for (DSPChain* c : {&chain, &reference}) {
          c->eqEnabled = eq;
          c->limiterEnabled = limiter;
          c->targetGain = 1.5f;
          c->setBandGains(dsptest::kZigZagGainsDB);
        }
        std::vector<float> samples = noise(2 * 256, 0.5f);
        std::vector<float> silenced = samples;
        // Even indices are left and odd ones right. These hit frames 0, 1, 100 and 255, including
        // the first and last samples of the block.
        for (std::size_t i : {0u, 3u, 200u, 511u}) {
          samples[i] = bad;
          silenced[i] = 0.0f;
        }
        chain.process(samples.data(), 256, 2);
        reference.process(silenced.data(), 256, 2);
        const std::string label = std::to_string(bad) + (eq ? " eq" : "") + (limiter ? " lim" : "");
        EXPECT_TRUE(sameBits(samples, silenced)) << label;
        EXPECT_TRUE(sameBits(chain.filterState(), reference.filterState())) << label;
        for (float x : samples) ASSERT_TRUE(std::isfinite(x)) << label;
      }
    }
  }
}

// While the target is not finite, both frames must use the held gain, and the last call shows that
// the gain was not poisoned and moves towards 2 again.
TEST(DSPChainTest, NonFiniteTargetGainHoldsTheGainAndLaterTargetsResume) {
  for (float bad : {kNaN, kInf, -kInf}) {
    DSPChain chain;
    chain.limiterEnabled = false;
    chain.targetGain = 2.0f;
    std::vector<float> warmUp(2 * 100, 0.0f);
    chain.process(warmUp.data(), 100, 2);
    const float held = chain.currentGain();

    chain.targetGain = bad;
    std::vector<float> samples{0.5f, -0.25f, 0.5f, -0.25f};
    chain.process(samples.data(), 2, 2);
    EXPECT_EQ(chain.currentGain(), held) << bad;
    EXPECT_EQ(samples[0], 0.5f * held) << bad;
    EXPECT_EQ(samples[3], -0.25f * held) << bad;

    chain.targetGain = 2.0f;
    chain.process(samples.data(), 2, 2);
    EXPECT_GT(chain.currentGain(), held) << bad;
  }
}

TEST(DSPChainTest, ExtremeButFiniteGainsKeepTheOutputFinite) {
  DSPChain chain;
  chain.eqEnabled = true;
  chain.limiterEnabled = false;
  chain.setBandGains(
      std::vector<double>{400, -400, 1e6, std::nan(""), 400, 400, 400, 400, 400, 400});
  // One chain runs through all three targets, so each starts from the gain and memories left
  // before it. With the 0.002 step the gain is near 1.9e38 after the first block, and its distance
  // to -3e38 is then beyond the float range.
  for (float target : {3e38f, -3e38f, 1e30f}) {
    chain.targetGain = target;
    std::vector<float> samples = noise(2 * 512, 1.0f);
    chain.process(samples.data(), 512, 2);
    for (float x : samples) ASSERT_TRUE(std::isfinite(x)) << target;
    for (double s : chain.filterState()) ASSERT_TRUE(std::isfinite(s)) << target;
    EXPECT_TRUE(std::isfinite(chain.currentGain())) << target;
  }
}

// Without flush-to-zero the memories decay through the subnormal range after
// a signal stops, which is what makes silence slow.
TEST(DSPChainTest, SilenceAfterASignalNeverLeavesSubnormalsInTheMemories) {
  DSPChain chain;
  chain.eqEnabled = true;
  chain.setBandGains(dsptest::kRockGainsDB);
  std::vector<float> block = noise(2 * 4096, 0.9f);
  chain.process(block.data(), 4096, 2);

  bool reachedZero = false;
  // Gives the memories up to 200 blocks, about 17 seconds at 48 kHz, to decay to exact zero, and
  // stops as soon as they have.
  for (int i = 0; i < 200 && !reachedZero; ++i) {
    // process writes the filters' ringing back into the block, so it has to be cleared again
    // before each pass to keep the input silent.
    std::fill(block.begin(), block.end(), 0.0f);
    chain.process(block.data(), 4096, 2);
    reachedZero = true;
    for (double s : chain.filterState()) {
      ASSERT_NE(std::fpclassify(s), FP_SUBNORMAL) << "after " << i << " silent blocks";
      reachedZero = reachedZero && s == 0.0;
    }
  }
  EXPECT_TRUE(reachedZero);
}

TEST(DSPChainTest, ProcessRestoresTheCallersFloatingPointMode) {
  // volatile makes the multiplication happen at run time, under the floating-point mode then in
  // force, instead of being folded by the compiler. The product, 1e-41, is subnormal and becomes 0
  // when flushing is on.
  volatile float tiny = 1e-38f;
  volatile float scale = 1e-3f;
  // If the caller's mode already flushed subnormals, the check after process could not tell a
  // restored mode from a changed one.
  ASSERT_NE(tiny * scale, 0.0f) << "subnormals should be kept outside process()";
  DSPChain chain;
  std::vector<float> samples = noise(64, 0.5f);
  chain.process(samples.data(), 32, 2);
  EXPECT_NE(tiny * scale, 0.0f);
}

TEST(PeakingDesignTest, FlatPeakAndCutBandsHaveTheExpectedShape) {
  using audio::dsp::designPeaking;
  // The five values are b0, b1, b2, a1, a2, already divided by a0. The middle terms b1 and a1 are
  // the same for any gain, so a boost or cut shows only in the others: 6 dB gives a = 10^(6/40),
  // about 1.41, which lifts b0 above 1 and pulls b2 below a2.
  for (double f0 : DSPChain::bandFrequencies) {
    const auto flat = designPeaking(f0, 0.0, 48000.0);
    EXPECT_EQ(flat[0], 1.0) << f0;
    EXPECT_EQ(flat[1], flat[3]) << f0;
    EXPECT_EQ(flat[2], flat[4]) << f0;

    const auto boost = designPeaking(f0, 6.0, 48000.0);
    EXPECT_GT(boost[0], 1.0) << f0;
    EXPECT_LT(boost[2], boost[4]) << f0;
    EXPECT_EQ(boost[1], boost[3]) << f0;

    const auto cut = designPeaking(f0, -6.0, 48000.0);
    EXPECT_LT(cut[0], 1.0) << f0;
    EXPECT_EQ(cut[1], cut[3]) << f0;
  }
}

TEST(PeakingDesignTest, BandsAtOrAboveHalfTheRateOrWithUnusableArgumentsAreFlat) {
  using audio::dsp::designPeaking;
  using audio::dsp::kFlatBand;
  struct Case {
    double f0, gainDB, rate;
  };
  // The first three rows put the centre at or above half the rate, the next three have a zero,
  // negative or NaN rate, and the last three a gain that is not finite or, at 1e6 dB, too large
  // for 10^(gain/40) to fit a double.
  const Case cases[] = {{16000, 6, 32000},           {16000, 6, 22050},
                        {8000, -6, 16000},           {1000, 6, 0},
                        {1000, 6, -48000},           {1000, 6, std::nan("")},
                        {1000, std::nan(""), 48000}, {1000, INFINITY, 48000},
                        {1000, 1e6, 48000}};
  for (const Case& c : cases) {
    EXPECT_EQ(designPeaking(c.f0, c.gainDB, c.rate), kFlatBand)
        << c.f0 << " Hz, " << c.gainDB << " dB, " << c.rate << " Hz";
  }
  // Half of 32001 is 16000.5, just above the centre, so this band is designed normally. Together
  // with the 32000 row it fixes the limit at exactly half the rate.
  EXPECT_NE(designPeaking(16000, 6, 32001), kFlatBand);
}

}  // namespace
