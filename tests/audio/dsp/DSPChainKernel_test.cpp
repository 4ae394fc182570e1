// SPDX-License-Identifier: GPL-3.0-or-later
// The kernels against each other and against themselves split into blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "DspTestSupport.h"

namespace {

using audio::DSPChain;
using dsptest::KernelRun;
using dsptest::noise;
using dsptest::sameBits;

using dsptest::availableKernels;
using dsptest::NamedKernel;
using dsptest::optimisedKernels;

// A signal that keeps every stage busy: noise loud enough for the limiter, a
// gain still gliding, ten bands of large gains.
KernelRun busyRun(audio::dsp::Kernel kernel) {
  KernelRun run;
  run.kernel = kernel;
  run.coefficients = dsptest::designSet(dsptest::kZigZagGainsDB, 48000.0);
  run.gain = 0.7f;
  run.targetGain = 2.5f;
  return run;
}

struct BlockPattern {
  const char* name;
  std::vector<std::int64_t> sizes;  // repeated until the signal ends
};

void PrintTo(const BlockPattern& p, std::ostream* os) {
  *os << p.name;
}

class BlockSplitTest : public testing::TestWithParam<std::tuple<NamedKernel, BlockPattern>> {};

TEST_P(BlockSplitTest, ProcessingInBlocksGivesTheSameOutputMemoriesAndGainAsOneCall) {
  const auto& [kernel, pattern] = GetParam();
  for (std::int64_t channels : {1, 2, 3}) {
    const std::int64_t frames = 9000;
    const std::vector<float> input = noise(frames * channels, 0.6f, 3);

    KernelRun whole = busyRun(kernel.kernel);
    std::vector<float> wholeOut = input;
    whole.process(wholeOut.data(), frames, channels);

    KernelRun split = busyRun(kernel.kernel);
    std::vector<float> splitOut = input;
    std::int64_t done = 0;
    for (std::size_t i = 0; done < frames; ++i) {
      const std::int64_t n = std::min(pattern.sizes[i % pattern.sizes.size()], frames - done);
      split.process(splitOut.data() + done * channels, n, channels);
      done += n;
    }
    EXPECT_TRUE(sameBits(splitOut, wholeOut)) << channels << " channels";
    EXPECT_TRUE(sameBits(split.state, whole.state)) << channels << " channels";
    EXPECT_EQ(split.gain, whole.gain) << channels << " channels";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, BlockSplitTest,
    testing::Combine(
        testing::ValuesIn(availableKernels()),
        testing::Values(BlockPattern{"Ones", {1}}, BlockPattern{"Sevens", {7}},
                        BlockPattern{"Blocks512", {512}}, BlockPattern{"Blocks4096", {4096}},
                        BlockPattern{"Mixed", {0, 1, 0, 3, 9, 10, 511, 17, 4096, 2, 8}})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

TEST(DSPChainBlockTest, TheChainSplitIntoBlocksEqualsOneWholeCall) {
  const std::int64_t frames = 12000;
  const std::vector<float> input = noise(2 * frames, 0.7f, 5);
  const auto configure = [](DSPChain& chain) {
    chain.eqEnabled = true;
    chain.targetGain = 2.2f;
    chain.setBandGains(dsptest::kRockGainsDB);
  };
  DSPChain whole;
  configure(whole);
  std::vector<float> wholeOut = input;
  whole.process(wholeOut.data(), frames, 2);

  DSPChain split;
  configure(split);
  std::vector<float> splitOut = input;
  const std::int64_t sizes[] = {0, 1, 5, 512, 4096, 333, 1, 4096};
  std::int64_t done = 0;
  for (std::size_t i = 0; done < frames; ++i) {
    const std::int64_t n = std::min(sizes[i % std::size(sizes)], frames - done);
    split.process(splitOut.data() + 2 * done, n, 2);
    done += n;
  }
  EXPECT_TRUE(sameBits(splitOut, wholeOut));
  EXPECT_TRUE(sameBits(split.filterState(), whole.filterState()));
  EXPECT_EQ(split.currentGain(), whole.currentGain());
}

// The chain written out plainly from its definition, one sample after the
// other, sharing no code with the kernels, so that a change made to every
// kernel at once cannot pass unnoticed. Its tanh is the C library's 64-bit
// one rounded to float; the kernels' own may differ from that by one unit,
// so limited samples may differ by one unit.
void referenceChain(KernelRun& run, float* samples, std::int64_t frames, std::int64_t stride) {
  const std::int64_t channels = std::min<std::int64_t>(stride, 2);
  const float threshold = 0.9f;
  const float range = 1.0f - threshold;
  const auto tanh32 = [](float u) { return static_cast<float>(std::tanh(double{u})); };
  float g = run.gain;
  for (std::int64_t f = 0; f < frames; ++f) {
    g = (run.targetGain - g) * 0.002f + g;
    for (std::int64_t c = 0; c < channels; ++c) {
      float x = samples[f * stride + c] * g;
      if (!std::isfinite(x)) x = 0.0f;
      if (run.eqEnabled) {
        double v = x;
        for (int k = 0; k < 10; ++k) {
          const double* b = run.coefficients.data() + 5 * k;  // b0 b1 b2 a1 a2
          double& s1 = run.state[c * 20 + k * 2];
          double& s2 = run.state[c * 20 + k * 2 + 1];
          const double y = b[0] * v + s1;
          s1 = b[1] * v - b[3] * y + s2;
          s2 = b[2] * v - b[4] * y;
          v = y;
        }
        x = static_cast<float>(v);
        if (!std::isfinite(x)) x = 0.0f;
      }
      if (run.limiterEnabled) {
        if (x > threshold) {
          x = threshold + range * tanh32((x - threshold) / range);
        } else if (x < -threshold) {
          x = -threshold - range * tanh32((-threshold - x) / range);
        }
      }
      samples[f * stride + c] = x;
    }
  }
  run.gain = g;
}

class ReferenceChainTest : public testing::TestWithParam<NamedKernel> {};

TEST_P(ReferenceChainTest, EveryKernelAgreesWithThePlainChainWrittenFromItsDefinition) {
  struct Case {
    const char* name;
    float amplitude, gain, targetGain;
    std::int64_t stride;
    bool eq, limiter;
  };
  const Case cases[] = {
      {"quiet stereo, equaliser and limiter", 0.3f, 1.0f, 1.0f, 2, true, true},
      {"boost 200 % gliding, stereo", 0.5f, 1.0f, 2.0f, 2, true, true},
      {"saturated: boost 300 %, full scale", 1.0f, 3.0f, 3.0f, 2, true, true},
      {"saturated, equaliser off", 1.0f, 3.0f, 3.0f, 2, false, true},
      {"mono, limiter off", 0.8f, 0.5f, 2.5f, 1, true, false},
      {"four channels, both stages", 0.9f, 2.0f, 1.5f, 4, true, true},
  };
  std::uint32_t seed = 40;
  for (const Case& c : cases) {
    const std::int64_t frames = 3000;
    KernelRun kernel;
    kernel.kernel = GetParam().kernel;
    kernel.coefficients = dsptest::designSet(dsptest::kZigZagGainsDB, 44100.0);
    kernel.gain = c.gain;
    kernel.targetGain = c.targetGain;
    kernel.eqEnabled = c.eq;
    kernel.limiterEnabled = c.limiter;
    KernelRun reference = kernel;
    std::vector<float> input = noise(frames * c.stride, c.amplitude, seed++);
    input[7] = std::numeric_limits<float>::quiet_NaN();  // muted, not kept in the memories
    std::vector<float> fromKernel = input;
    std::vector<float> expected = input;
    const std::int64_t blocks[] = {1, 300, 1024, 1675};  // 3000 frames in all
    std::int64_t done = 0;
    for (std::int64_t n : blocks) {
      kernel.process(fromKernel.data() + done * c.stride, n, c.stride);
      const audio::dsp::DenormalGuard flush;  // as the kernel ran
      referenceChain(reference, expected.data() + done * c.stride, n, c.stride);
      done += n;
    }
    int limitedOffByOne = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (std::memcmp(&fromKernel[i], &expected[i], sizeof(float)) == 0) continue;
      const bool limited = std::fabs(expected[i]) > 0.9f;
      ASSERT_TRUE(limited && std::nextafter(expected[i], fromKernel[i]) == fromKernel[i])
          << c.name << ": sample " << i << " is " << fromKernel[i] << ", expected " << expected[i];
      ++limitedOffByOne;
    }
    EXPECT_LT(limitedOffByOne, frames / 100) << c.name;
    EXPECT_TRUE(sameBits(kernel.state, reference.state)) << c.name;
    EXPECT_EQ(kernel.gain, reference.gain) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ReferenceChainTest, testing::ValuesIn(availableKernels()),
                         [](const auto& info) { return std::string(info.param.name); });

// Canary values around every buffer the kernel receives show any write out of
// bounds; random gains, memories and settings cover what a block can meet.
class OptimisedKernelTest : public testing::TestWithParam<NamedKernel> {};

TEST_P(OptimisedKernelTest, EqualsThePortableKernelBitForBitOverATableOfBlockSizes) {
  const audio::dsp::Kernel optimised = GetParam().kernel;

  constexpr std::int64_t kCanaries = 8;
  constexpr float kCanary = -1234.5f;
  std::vector<std::int64_t> sizes;
  for (std::int64_t n = 0; n <= 16; ++n) sizes.push_back(n);
  // Beyond the usual table: sizes whose fill, steady part and drain end
  // right at, or one step around, the optimised kernel's 32-step chunks.
  for (std::int64_t n : {22, 23, 24, 31, 55, 56, 79, 511, 4096}) sizes.push_back(n);

  std::mt19937 rng(11);
  std::uniform_real_distribution<float> gainDist(0.0f, 3.0f);
  std::uniform_real_distribution<double> dbDist(-15.0, 15.0);
  std::uniform_real_distribution<double> memoryDist(-0.5, 0.5);
  int cases = 0;
  for (std::int64_t frames : sizes) {
    for (std::int64_t stride : {1, 2, 4}) {
      for (int flags = 0; flags < 4; ++flags) {
        std::array<double, 10> gainsDB;
        for (double& g : gainsDB) g = dbDist(rng);
        KernelRun portable;
        portable.coefficients = dsptest::designSet(gainsDB, 48000.0);
        for (double& s : portable.state) s = memoryDist(rng);
        portable.gain = gainDist(rng);
        portable.targetGain = gainDist(rng);
        portable.eqEnabled = flags & 1;
        portable.limiterEnabled = flags & 2;
        KernelRun fast = portable;
        fast.kernel = optimised;

        // Loud enough for the limiter, and with every third case far into
        // its saturation.
        const float amplitude = cases % 3 == 2 ? 3.0f : 1.2f;
        std::vector<float> a = noise(frames * stride + 2 * kCanaries, amplitude, 100 + cases);
        if (frames > 2) a[kCanaries + stride] = 1e-41f;  // subnormal: both flush it
        std::fill_n(a.begin(), kCanaries, kCanary);
        std::fill_n(a.end() - kCanaries, kCanaries, kCanary);
        std::vector<float> b = a;
        portable.process(a.data() + kCanaries, frames, stride);
        fast.process(b.data() + kCanaries, frames, stride);

        const std::string label = std::to_string(frames) + " frames, stride " +
                                  std::to_string(stride) + ", flags " + std::to_string(flags);
        EXPECT_TRUE(sameBits(a, b)) << label;
        EXPECT_TRUE(sameBits(portable.state, fast.state)) << label;
        EXPECT_EQ(portable.gain, fast.gain) << label;
        // The peaks are the largest output magnitudes of the processed
        // channels (0 for a channel not processed), and the same bits in both.
        if (frames > 0) {
          std::array<float, 2> largest{0.0f, 0.0f};
          const int processed = stride > 2 ? 2 : int(stride);
          for (std::int64_t f = 0; f < frames; ++f)
            for (int c = 0; c < processed; ++c)
              largest[c] = std::max(largest[c], std::fabs(a[kCanaries + f * stride + c]));
          EXPECT_TRUE(sameBits(portable.peaks, largest)) << label;
          EXPECT_TRUE(sameBits(portable.peaks, fast.peaks)) << label;
        }
        EXPECT_TRUE(fast.canariesIntact()) << label;
        for (std::int64_t i = 0; i < kCanaries; ++i) {
          ASSERT_EQ(b[i], kCanary) << label;
          ASSERT_EQ(b[b.size() - 1 - i], kCanary) << label;
        }
        ++cases;
      }
    }
  }
}

// Without AVX2 or NEON the suite has no instances: only the portable kernel runs.
INSTANTIATE_TEST_SUITE_P(Kernels, OptimisedKernelTest, testing::ValuesIn(optimisedKernels()),
                         [](const auto& info) { return std::string(info.param.name); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OptimisedKernelTest);

TEST(KernelChoiceTest, TheChainUsesTheWidestKernelTheCpuRuns) {
  DSPChain chain;
  const char* expected = audio::dsp::neonKernelIfSupported() != nullptr     ? "neon"
                         : audio::dsp::avx512KernelIfSupported() != nullptr ? "avx512"
                         : audio::dsp::avx2KernelIfSupported() != nullptr   ? "avx2"
                                                                            : "portable";
  EXPECT_STREQ(chain.kernelName(), expected);
}

}  // namespace
