// SPDX-License-Identifier: GPL-3.0-or-later
// Counts heap allocations made on the calling thread while render() runs
// (every allocation path of the process is counted; see AllocationCounter.h).

#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/RTContext.h"
#include "audio/RTContextTestBuffers.h"
#include "audio/RealtimeLog.h"
#include "platform/log/Log.h"
#include "support/AllocationCounter.h"

namespace {

using audio::testing::BufferSpec;
using audio::testing::TestBufferList;
using testsupport::CountAllocations;

TEST(RTContextAllocation, TheCounterSeesAllocations) {
  CountAllocations counter;
  // Through volatile pointers, so the compiler cannot elide the pairs.
  int* volatile number = new int(1);
  delete number;
  void* volatile block = std::malloc(16);
  std::free(block);
  EXPECT_EQ(counter.count(), 2);
}

TEST(RTContextAllocation, RenderNeverAllocatesNotEvenForTheFirstCallbackLine) {
  auto capture = std::make_shared<logging::CaptureSink>();
  logging::setSink(capture);
  auto dsp = std::make_shared<audio::DSPChain>();
  dsp->eqEnabled = true;
  dsp->targetGain = 2.5f;
  const double rock[10] = {5, 4, 3, 1, -1, -1, 1, 3, 4, 4};
  dsp->setBandGains(rock);

  TestBufferList input({BufferSpec::frames(2, 512), BufferSpec::frames(2, 512)});
  TestBufferList interleaved({BufferSpec::frames(2, 512)});
  TestBufferList planar({BufferSpec::frames(1, 512), BufferSpec::frames(1, 512)});
  TestBufferList empty({});
  input.fillDistinct();
  audio::RTContext stereo(dsp, 8192, 2, {2, true});
  audio::RTContext split(dsp, 8192, 1, {2, false});

  long allocations = 0;
  {
    CountAllocations counter;
    for (int call = 0; call < 1200; ++call) {  // past the peak-measuring calls
      // Every tenth cycle after a gap: the chain starts afresh.
      const hal::AudioTimeStamp time{512.0 * call + (call % 10 == 9 ? 48000 * call : 0), 0,
                                     hal::kAudioTimeStampSampleTimeValid};
      stereo.render(input.list(), interleaved.list(), &time);
      split.render(input.list(), planar.list(), &time);
    }
    stereo.render(empty.list(), interleaved.list());
    stereo.render(nullptr, nullptr);
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0);

  audio::RealtimeLog::flush();
  EXPECT_EQ(capture->messages().size(), 2u);  // and the lines were still written
  logging::setSink(nullptr);
}

}  // namespace
