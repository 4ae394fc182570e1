// SPDX-License-Identifier: GPL-3.0-or-later
// The real-time path on a real session allocates nothing: from the first IO
// cycle on, every allocation made on PipeWire's data thread of our process is
// counted — our streams' process callback, libpipewire's data loop around it
// and the engine's render context with the equaliser and limiter — while
// another application plays through the tap.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>

#include "audio/DSPChain.h"
#include "audio/RTContext.h"
#include "integration/support/Session.h"
#include "integration/support/SessionTest.h"
#include "support/AllocationCounter.h"

namespace {

using namespace std::chrono_literals;

// What the data thread reports: cycles run and allocations its counter saw.
struct Seen {
  std::atomic<long> cycles{0};
  std::atomic<long> allocations{-1};
};

class PipeWireDataThread : public itest::SessionTest {};

TEST_F(PipeWireDataThread, NothingIsAllocatedOnTheDataThreadWhileTheTapPlays) {
  // A short cycle, so that many of them run in a few seconds.
  itest::run("pw-metadata -n settings 0 clock.force-quantum 256 >/dev/null");
  auto player =
      itest::playTone(itest::writeTone(dir.path(), 997, 0.25, 30), "tonegen", "node.name=tonegen");
  ASSERT_NO_FATAL_FAILURE(makeTapAndDevice("00000000-0000-4000-8000-0000000000DA"));

  auto dsp = std::make_shared<audio::DSPChain>();
  dsp->prepare(48000.0);
  const double rock[10] = {5, 4, 3, 1, -1, -1, 1, 3, 4, 4};
  dsp->setBandGains(rock);
  dsp->eqEnabled = true;
  dsp->targetGain = 2.0f;
  auto rt = std::make_shared<audio::RTContext>(dsp, 8192, 2, audio::StreamLayout{2, false});

  // The counter lives on the data thread from its first cycle to the end of
  // the test: made in place there (a placement new allocates nothing), never
  // destroyed, read after each cycle.
  alignas(testsupport::CountAllocations) static unsigned char
      storage[sizeof(testsupport::CountAllocations)];
  Seen seen;
  hal::AudioDeviceIOProcID proc = 0;
  ASSERT_EQ(hardware->createIOProcIDWithBlock(
                proc, device, nullptr,
                [&seen, rt](const hal::AudioTimeStamp*, const hal::AudioBufferList* in,
                            const hal::AudioTimeStamp* inTime, hal::AudioBufferList* out,
                            const hal::AudioTimeStamp*) {
                  static testsupport::CountAllocations* counter = nullptr;
                  if (counter == nullptr) counter = new (storage) testsupport::CountAllocations;
                  rt->render(in, out, inTime);
                  seen.allocations.store(counter->count(), std::memory_order_relaxed);
                  seen.cycles.fetch_add(1, std::memory_order_relaxed);
                }),
            0);
  ASSERT_EQ(hardware->deviceStart(device, proc), 0);

  // Past the first cycles (the render context's first-callback line, the
  // input peak's calls) and a good many more.
  ASSERT_TRUE(itest::waitFor([&] { return seen.cycles.load() >= 1500; }, 30s))
      << seen.cycles.load() << " cycles";
  EXPECT_EQ(seen.allocations.load(), 0) << "over " << seen.cycles.load() << " cycles";
  EXPECT_GT(rt->inputPeak(), 0.0f) << "the tone did not reach the tap";

  hardware->deviceStop(device, proc);
  hardware->destroyIOProcID(device, proc);
  hardware->destroyAggregateDevice(device);
  hardware->destroyProcessTap(tap);
}

}  // namespace
