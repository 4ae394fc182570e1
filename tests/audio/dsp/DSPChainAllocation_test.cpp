// SPDX-License-Identifier: GPL-3.0-or-later
// process() allocates nothing: every allocation path of the process is
// counted while a block runs (see AllocationCounter.h).

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "DspTestSupport.h"
#include "support/AllocationCounter.h"

namespace {

// Shows that the counter registers a real heap allocation, without which the zero expected by the
// process() test below would prove nothing.
TEST(DSPChainAllocationTest, TheCounterSeesAnAllocation) {
  long allocations = 0;
  {
    testsupport::CountAllocations counter;
    delete new std::vector<int>(100);
    allocations = counter.count();
  }
  EXPECT_GE(allocations, 1);
}

TEST(DSPChainAllocationTest, ProcessNeverAllocatesWhateverTheSettingsAndSignal) {
  audio::DSPChain chain;
  chain.setBandGains(dsptest::kZigZagGainsDB);
  std::vector<float> samples = dsptest::noise(4 * 4096, 2.0f);
  samples[5] = std::numeric_limits<float>::quiet_NaN();
  samples[9] = std::numeric_limits<float>::infinity();

  long allocations = 0;
  // Counting starts only here, so what building the chain, its band gains and the noise may
  // allocate stays out of the total.
  testsupport::CountAllocations counter;
  for (bool eq : {false, true}) {
    for (std::int64_t channels : {1, 2, 4}) {
      chain.eqEnabled = eq;
      chain.targetGain = eq ? 3.0f : std::numeric_limits<float>::quiet_NaN();
      // The frame count shrinks as channels grow, so each call covers 8192 floats, half the
      // buffer: 8192 × 1, 4096 × 2 or 2048 × 4.
      chain.process(samples.data(), 4096 * 2 / channels, channels);
      chain.process(samples.data(), 1, channels);
    }
  }
  allocations = counter.count();
  EXPECT_EQ(allocations, 0);
}

}  // namespace
