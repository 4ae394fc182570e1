// SPDX-License-Identifier: GPL-3.0-or-later
// setBandGains() on one thread while process() runs on another: every block
// must be filtered with one whole coefficient set, never a mixture.
//
// The audio side knows its memories and gain before each block, so it can
// compute exactly what the block must look like under either set (with the
// portable kernel, which the optimised one equals bit for bit). A block that
// matches neither was filtered with parts of both. Sharing the coefficient
// array without the handoff fails this at once, and ThreadSanitizer reports
// the race; with the handoff both stay silent.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DspTestSupport.h"

namespace {

using audio::DSPChain;
using dsptest::KernelRun;
using dsptest::sameBits;

#if defined(__SANITIZE_THREAD__)
constexpr int kBlocks = 300;
#else
constexpr int kBlocks = 3000;
#endif
constexpr std::int64_t kFrames = 128;

enum class Matched { none, first, second };

TEST(DSPChainConcurrencyTest, BlocksAreFilteredWithOneWholeCoefficientSetWhileGainsChange) {
  DSPChain chain;
  chain.eqEnabled = true;
  chain.limiterEnabled = false;
  chain.setBandGains(dsptest::kZigZagGainsDB);
  const auto zig = dsptest::designSet(dsptest::kZigZagGainsDB, 48000.0);
  const auto zag = dsptest::designSet(dsptest::kZagZigGainsDB, 48000.0);
  const std::vector<float> input = dsptest::noise(2 * kFrames, 0.5f);

  // Runs one block on the chain and says which set it was filtered with.
  const auto processAndClassify = [&] {
    KernelRun candidates[2];
    for (int i = 0; i < 2; ++i) {
      candidates[i].coefficients = i == 0 ? zig : zag;
      candidates[i].state = chain.filterState();
      candidates[i].gain = chain.currentGain();
      candidates[i].limiterEnabled = false;
    }
    std::vector<float> block = input;
    chain.process(block.data(), kFrames, 2);
    for (int i = 0; i < 2; ++i) {
      std::vector<float> expected = input;
      candidates[i].process(expected.data(), kFrames, 2);
      if (sameBits(block, expected) && sameBits(chain.filterState(), candidates[i].state)) {
        return i == 0 ? Matched::first : Matched::second;
      }
    }
    return Matched::none;
  };

  std::atomic<bool> audioDone{false};
  std::atomic<int> mixed{0};
  std::atomic<int> blocks[2] = {0, 0};
  std::thread audio([&] {
    for (int i = 0; i < kBlocks; ++i) {
      const Matched m = processAndClassify();
      if (m == Matched::none) {
        mixed.fetch_add(1);
      } else {
        blocks[m == Matched::first ? 0 : 1].fetch_add(1);
      }
    }
    audioDone = true;
  });

  // The main thread flips between the two sets as fast as it can until the
  // audio side has done all its blocks.
  bool zagNext = true;
  while (!audioDone.load()) {
    chain.setBandGains(zagNext ? dsptest::kZagZigGainsDB : dsptest::kZigZagGainsDB);
    zagNext = !zagNext;
  }
  audio.join();
  RecordProperty("zigBlocks", blocks[0].load());
  RecordProperty("zagBlocks", blocks[1].load());
  EXPECT_EQ(mixed.load(), 0) << blocks[0] << " zig blocks, " << blocks[1] << " zag blocks";

  // Once the writer is quiet, the very next block uses its last set.
  const Matched last = zagNext ? Matched::first : Matched::second;
  EXPECT_EQ(processAndClassify(), last);
}

}  // namespace
