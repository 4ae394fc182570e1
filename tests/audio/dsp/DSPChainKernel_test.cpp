// The kernels against each other and against themselves split into blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "DspTestSupport.h"

namespace {

using audio::DSPChain;
using dsptest::KernelRun;
using dsptest::noise;
using dsptest::sameBits;

struct NamedKernel {
  const char* name;
  audio::dsp::Kernel kernel;
};

std::vector<NamedKernel> availableKernels() {
  std::vector<NamedKernel> kernels{{"portable", &audio::dsp::processPortable}};
  if (auto avx2 = audio::dsp::avx2KernelIfSupported()) kernels.push_back({"avx2", avx2});
  return kernels;
}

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

void PrintTo(const NamedKernel& k, std::ostream* os) {
  *os << k.name;
}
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

// Canary values around every buffer the kernel receives show any write out of
// bounds; random gains, memories and settings cover what a block can meet.
TEST(OptimisedKernelTest, EqualsThePortableKernelBitForBitOverATableOfBlockSizes) {
  const audio::dsp::Kernel optimised = audio::dsp::avx2KernelIfSupported();
  if (optimised == nullptr) GTEST_SKIP() << "this CPU has no AVX2: only the portable kernel runs";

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

        std::vector<float> a = noise(frames * stride + 2 * kCanaries, 1.2f, 100 + cases);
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

TEST(OptimisedKernelTest, TheChainUsesTheOptimisedKernelWhereTheCpuHasIt) {
  DSPChain chain;
  EXPECT_STREQ(chain.kernelName(),
               audio::dsp::avx2KernelIfSupported() != nullptr ? "avx2" : "portable");
}

}  // namespace
